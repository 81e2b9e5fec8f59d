// The caller hung up (SIGHUP or SIGTERM): every wait of the door ends and the
// program takes its normal end. Set from a signal handler, so a plain flag.
#pragma once

namespace qgate {

bool hangupRequested();
void requestHangup();

}  // namespace qgate
