#include "tools/clientsim/client_run.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <deque>
#include <fstream>
#include <sstream>

#include "tools/clientsim/clock.h"
#include "tools/clientsim/mailbox.h"
#include "tools/clientsim/processes.h"
#include "tools/clientsim/progress.h"
#include "tools/clientsim/signals.h"
#include "tools/clientsim/summary.h"
#include "tools/clientsim/uploads.h"

namespace {

constexpr double TICK = 0.1;  // scenario seconds between two looks

// A change the client asked for, shown as asked until the program's status
// reports confirm it: its message went into the mailbox, the program took
// it, then reported.
struct REQUEST {
  bool active = false;
  bool posted = false;
  bool taken = false;
  int reports = 0;           // status reports since it was taken
  std::string text;          // the control message (control requests)
  std::string confirmed_as;  // the state once confirmed; "" = at the end
};

void ask(REQUEST* r, const std::string& text, const std::string& confirmed) {
  *r = REQUEST();
  r->active = true;
  r->text = text;
  r->confirmed_as = confirmed;
}

void note_taken(REQUEST* r, const char* block, int mailbox) {
  if (r->active && r->posted && !mailbox_full(block, mailbox)) r->taken = true;
}

// The state of one run; only the run loop's thread touches it.
struct RUN {
  const CLIENTSIM_OPTIONS* opt = nullptr;
  RUN_RESULT* result = nullptr;
  std::string slot;  // absolute
  INIT_VALUES init;
  CLIENT_SEGMENT seg;
  SCENARIO_CLOCK clock;
  pid_t program = 0;
  pid_t stand_in = 0;
  size_t next_step = 0;
  double next_heartbeat = 0;  // scenario second of the next heartbeat
  bool heartbeats = true;
  bool network_suspended = false;
  std::string state = "starting";
  REQUEST control;                           // suspend, resume, quit or abort
  REQUEST network;                           // network suspended or back
  std::string liveness_waiting;              // "" or waiting for liveness_in
  std::deque<std::string> control_queue;     // waiting for control_in
  std::deque<std::string> trickle_in_queue;  // waiting for trickle_in
  PROGRESS_DISPLAY display;
};

// Posts `text` when the mailbox is empty; false while it is still full.
// Never overwrites: the program may be copying the old text just then.
bool post_recorded(RUN* run, int mailbox, const std::string& text) {
  if (!mailbox_post(run->seg.block, mailbox, text)) return false;
  record_message(&run->result->recorder, scenario_now(run->clock),
                 mailbox_name(mailbox), false, text);
  if (mailbox == LIVENESS_IN && text.find("<heartbeat/>") != std::string::npos)
    ++run->result->heartbeats_sent;
  return true;
}

// Heartbeat and network flag in one liveness message. The program reads the
// flag from every liveness message, so it rides along each heartbeat. A
// newer message takes the place of one still waiting for the mailbox.
void send_liveness(RUN* run, bool heartbeat) {
  std::string text;
  if (heartbeat) text = "<heartbeat/>";
  if (run->network_suspended)
    text += "<suspend_network/>";
  else if (!heartbeat)
    text += "<suspend_network>0</suspend_network>";
  run->liveness_waiting = text;
}

bool beating(const RUN& run) {
  return run.heartbeats && !run.opt->give_client_pid;
}

void vanish(RUN* run) {
  run->result->vanished = true;
  run->state = "vanished";
  if (run->stand_in > 0) {
    kill(run->stand_in, SIGKILL);
    waitpid(run->stand_in, nullptr, 0);
    run->stand_in = 0;
    remove_on_crash(run->seg, 0, run->program);
  }
  record_message(&run->result->recorder, scenario_now(run->clock), "client",
                 false, "vanish");
}

void reread(RUN* run, const SCENARIO_STEP& step) {
  std::string ignored;
  for (const std::string& s : step.settings)
    set_init_value(&run->init, s, &ignored);
  if (!step.settings.empty())
    write_init_data_file(run->slot + "/init_data.xml", run->init);
  run->control_queue.push_back("<reread_app_info/>");
}

// Queues a control message; the progress line shows `asked` until the
// program confirms the change (a quit or abort only by ending).
void request_control(RUN* run, const char* text, const char* asked,
                     const char* confirmed) {
  run->control_queue.push_back(text);
  ask(&run->control, text, confirmed);
  run->state = asked;
}

// A status report moved the CPU time from `before` to `after`. A suspend
// holds once two reports after it show no growth; a resume and a network
// change once the program reported after taking them.
void confirm_requests(RUN* run, double before, double after) {
  REQUEST* control = &run->control;
  if (control->active && control->taken && !control->confirmed_as.empty()) {
    control->reports++;
    bool suspend = control->confirmed_as == "suspended";
    if (!suspend || (control->reports >= 2 && after == before)) {
      run->state = control->confirmed_as;
      control->active = false;
    }
  }
  if (run->network.active && run->network.taken) run->network.active = false;
}

void take_step(RUN* run, const SCENARIO_STEP& step) {
  switch (step.action) {
    case ACTION_SUSPEND:
      request_control(run, "<suspend/>", "suspend requested", "suspended");
      break;
    case ACTION_RESUME:
      request_control(run, "<resume/>", "resume requested", "running");
      break;
    case ACTION_QUIT:
      request_control(run, "<quit/>", "quit requested", "");
      break;
    case ACTION_ABORT:
      request_control(run, "<abort/>", "abort requested", "");
      break;
    case ACTION_REREAD_APP_INFO:
      reread(run, step);
      break;
    case ACTION_NETWORK_AVAILABLE:
      run->control_queue.push_back("<network_available/>");
      break;
    case ACTION_SUSPEND_NETWORK:
      run->network_suspended = step.on;
      ask(&run->network, "", "");
      send_liveness(run, beating(*run));
      break;
    case ACTION_STOP_HEARTBEATS:
      run->heartbeats = false;
      break;
    case ACTION_START_HEARTBEATS:
      run->heartbeats = true;
      run->next_heartbeat = scenario_now(run->clock);
      break;
    case ACTION_VANISH:
      vanish(run);
      break;
    case ACTION_SIGNAL:
      // As the system or a person would send it: to the program alone.
      if (run->program > 0) kill(run->program, step.signal);
      record_message(&run->result->recorder, scenario_now(run->clock), "client",
                     false, "signal " + std::to_string(step.signal));
      break;
  }
}

bool step_due(const RUN& run, const SCENARIO_STEP& step, double now) {
  if (step.when.empty()) return step.at <= now;
  return access((run.slot + "/" + step.when).c_str(), F_OK) == 0;
}

void follow_scenario(RUN* run, double now) {
  const std::vector<SCENARIO_STEP>& steps = run->opt->scenario;
  while (!run->result->vanished && run->next_step < steps.size() &&
         step_due(*run, steps[run->next_step], now))
    take_step(run, steps[run->next_step++]);
}

void send_due(RUN* run, double now) {
  if (beating(*run) && now >= run->next_heartbeat) {
    send_liveness(run, true);
    run->next_heartbeat = std::floor(now) + 1;
  }
  note_taken(&run->control, run->seg.block, CONTROL_IN);
  note_taken(&run->network, run->seg.block, LIVENESS_IN);
  if (!run->liveness_waiting.empty() &&
      post_recorded(run, LIVENESS_IN, run->liveness_waiting)) {
    run->liveness_waiting.clear();
    // Every liveness message carries the network flag.
    run->network.posted = run->network.active;
  }
  if (!run->control_queue.empty() &&
      post_recorded(run, CONTROL_IN, run->control_queue.front())) {
    // The newest request's own message, not an older one before it.
    if (run->control.active && run->control_queue.size() == 1)
      run->control.posted = true;
    run->control_queue.pop_front();
  }
  if (!run->trickle_in_queue.empty() &&
      post_recorded(run, TRICKLE_IN, run->trickle_in_queue.front()))
    run->trickle_in_queue.pop_front();
}

// Empties the program's mailboxes, answering trickle and upload notices.
void take_messages(RUN* run) {
  RECORDER* rec = &run->result->recorder;
  std::string text;
  const int outgoing[] = {STATUS_OUT, TRICKLE_OUT, DISPLAY_OUT};
  for (int mailbox : outgoing) {
    if (!mailbox_take(run->seg.block, mailbox, &text)) continue;
    double at = scenario_now(run->clock);
    double cpu_before = rec->cpu_time;
    record_message(rec, at, mailbox_name(mailbox), true, text);
    if (mailbox == STATUS_OUT) confirm_requests(run, cpu_before, rec->cpu_time);
    if (mailbox != TRICKLE_OUT) continue;
    if (answer_trickle_notice(run->slot, text, run->opt->upload_status, at,
                              rec) > 0)
      run->trickle_in_queue.push_back("<upload_file_status/>");
  }
}

void show(RUN* run, double now) {
  PROGRESS_VIEW view;
  view.at = now;
  view.state = run->state;
  view.fraction_done = run->result->recorder.fraction_done;
  view.cpu_time = run->result->recorder.cpu_time;
  view.network_suspended = run->network_suspended;
  view.network_requested = run->network.active;
  view.heartbeats = beating(*run) || run->opt->give_client_pid;
  show_progress(&run->display, view);
}

void supervise(RUN* run) {
  RUN_RESULT* result = run->result;
  run->state = "running";
  for (;;) {
    double now = scenario_now(run->clock);
    if (int sig = stop_signal_received()) {
      result->stop_signal = sig;
      result->wait_status = stop_child(run->program, run->opt->stop_grace);
      break;
    }
    if (child_ended(run->program, &result->wait_status)) {
      // Its last report and notices are still in the mailboxes.
      if (!result->vanished) take_messages(run);
      break;
    }
    if (run->opt->timeout > 0 && now >= run->opt->timeout) {
      result->timed_out = true;
      result->wait_status = stop_child(run->program, run->opt->stop_grace);
      break;
    }
    follow_scenario(run, now);
    if (!result->vanished) {
      send_due(run, now);
      take_messages(run);
    }
    show(run, now);
    scenario_sleep(run->clock, TICK);
  }
  result->ended_at = scenario_now(run->clock);
  run->state = "ended";
  show(run, result->ended_at);
  end_progress(&run->display);
}

void default_directories(RUN* run) {
  std::string parent = run->slot.substr(0, run->slot.find_last_of('/'));
  if (init_value(run->init, "orvik_dir").empty())
    run->init.values["orvik_dir"] = parent;
  if (init_value(run->init, "project_dir").empty()) {
    run->init.values["project_dir"] = parent + "/project";
    make_directories(parent + "/project");
  }
}

int start_run(RUN* run, std::string* error) {
  const CLIENTSIM_OPTIONS& opt = *run->opt;
  int r = create_segment(opt.shm_key, run->slot, &run->seg, error);
  if (r != 0) return r;
  run->result->shm_key = run->seg.key;
  remove_on_crash(run->seg, 0, 0);
  if (opt.give_client_pid) {
    r = start_stand_in(&run->stand_in);
    if (r != 0) {
      *error = "cannot start the client stand-in";
      return r;
    }
    remove_on_crash(run->seg, run->stand_in, 0);
  }
  run->init.values["shm_key"] = std::to_string(run->seg.key);
  run->init.values["client_pid"] = std::to_string(run->stand_in);
  r = write_init_data_file(run->slot + "/init_data.xml", run->init);
  if (r != 0) {
    *error = "cannot write init_data.xml";
    return r;
  }
  // Markers of an earlier run would pass for this run's.
  unlink((run->slot + "/orvik_finish_called").c_str());
  unlink((run->slot + "/orvik_temporary_exit").c_str());
  run->clock.second = opt.second;
  start_clock(&run->clock);
  r = start_program(opt.program, run->slot, &run->program, error);
  if (r != 0) return r;
  run->result->started = true;
  remove_on_crash(run->seg, run->stand_in, run->program);
  return 0;
}

void finish_run(RUN* run) {
  if (run->stand_in > 0) {
    kill(run->stand_in, SIGKILL);
    waitpid(run->stand_in, nullptr, 0);
  }
  bool file = !run->seg.mmap_path.empty();
  std::string path = run->seg.mmap_path;
  int r = remove_segment(&run->seg);
  run->result->segment_removed =
      r == 0 && (file ? access(path.c_str(), F_OK) != 0
                      : !segment_exists(run->result->shm_key));
  forget_on_crash();
}

}  // namespace

MARKER_FILE read_marker(const std::string& slot, const char* name) {
  MARKER_FILE marker;
  std::ifstream in(slot + "/" + name, std::ios::binary);
  if (!in) return marker;
  std::stringstream ss;
  ss << in.rdbuf();
  marker.present = true;
  marker.text = ss.str();
  return marker;
}

int run_client(const CLIENTSIM_OPTIONS& opt, RUN_RESULT* result,
               std::string* error) {
  *result = RUN_RESULT();
  RUN run;
  run.opt = &opt;
  run.result = result;
  run.slot = absolute_path(opt.slot);
  run.init = opt.init;
  run.display = progress_display_on(opt.show_progress ? opt.out : nullptr);
  int r = prepare_slot(run.slot, opt.files, error);
  if (r != 0) return r;
  default_directories(&run);
  FILE* log = nullptr;
  if (!opt.record_path.empty()) {
    log = fopen(opt.record_path.c_str(), "w");
    if (!log) {
      int err = errno;
      *error = "cannot write " + opt.record_path;
      return -err;
    }
  }
  result->recorder.log = log;
  install_signal_handlers();
  r = start_run(&run, error);
  if (r == 0) supervise(&run);
  finish_run(&run);
  restore_signal_handlers();
  result->recorder.log = nullptr;
  if (log) fclose(log);
  result->finish_called = read_marker(run.slot, "orvik_finish_called");
  result->temporary_exit = read_marker(run.slot, "orvik_temporary_exit");
  if (r == 0 && opt.show_summary && opt.out)
    fputs(summary_text(*result).c_str(), opt.out);
  return r;
}
