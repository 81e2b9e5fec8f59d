#pragma once

namespace qgate {

// The door's whole run; it never returns.
[[noreturn]] void doorMain();

}  // namespace qgate
