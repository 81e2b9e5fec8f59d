#include "door/door_main.h"

int main() { qgate::doorMain(); }
