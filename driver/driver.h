// Everything the driver's phases and monitoring passes work on. One
// instance, owned by the entry function for the whole run.
#ifndef KELDRUN_DRIVER_DRIVER_H_
#define KELDRUN_DRIVER_DRIVER_H_

#include "driver/driver_state.h"
#include "initdata/init_data.h"
#include "job/vbox_checkpoint.h"
#include "vm/vbox_base.h"

struct DRIVER {
  explicit DRIVER(VBOX_BASE& controller) : vm(controller) {}

  DRIVER_STATE state;
  INIT_DATA init_data;         // the driver's own copy of the client's
  VBOX_CHECKPOINT checkpoint;  // vbox_checkpoint.xml
  VBOX_BASE& vm;               // the one controller; also the job
};

#endif  // KELDRUN_DRIVER_DRIVER_H_
