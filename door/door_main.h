#pragma once

namespace qgate {

// The door's whole run, from opening the console to its end; returns the exit status.
int doorMain();

}  // namespace qgate
