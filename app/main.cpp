/*
 * Hands the whole run to doorMain and returns its status.
 */
#include "door/door_main.h"

int main() { return qgate::doorMain(); }
