#include "door/door_main.h"

#include <cstdlib>

namespace qgate {

void doorMain() { std::exit(0); }

}  // namespace qgate
