// The hand-over of an online VM to the monitoring loop. Main thread.
#ifndef KELDRUN_DRIVER_HANDOVER_H_
#define KELDRUN_DRIVER_HANDOVER_H_

#include "driver/driver.h"

// The guest's configuration and the two addresses, the ports into the
// state record and its save, and the request that the first pass applies
// the client's preferences.
void prepare_hand_over(DRIVER& driver);
// prepare_hand_over, then the monitoring loop. Never returns.
[[noreturn]] void hand_over(DRIVER& driver);

#endif  // KELDRUN_DRIVER_HANDOVER_H_
