// The machine's state table and the choice of guest backend.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "tools/vboxsim/faults.h"
#include "tools/vboxsim/guest_backend.h"
#include "tools/vboxsim/tests/sim_fixture.h"
#include "tools/vboxsim/vm_info.h"
#include "tools/vboxsim/vm_process.h"
#include "tools/vboxsim/vm_state.h"

namespace vboxsim {

namespace {

const std::vector<VM_STATE> kAllStates = all_vm_states();

// A new state cannot miss a table's expectations.
template <typename ROWS>
void expect_a_row_for_every_state(const ROWS& rows) {
  for (VM_STATE s : kAllStates) {
    const std::string word = vm_state_word(s);
    bool found = false;
    for (const auto& row : rows) found = found || word == row.word;
    EXPECT_TRUE(found) << "no row for " << word;
  }
}

const VM_EVENT kAllEvents[] = {VM_EVENT::kPause, VM_EVENT::kResume,
                               VM_EVENT::kSaveState, VM_EVENT::kUp,
                               VM_EVENT::kSaveDone};

TEST(VM_STATE_TABLE, OnlyTheListedMovesAreAllowed) {
  // Per state, where each event takes it; "-" where the event is refused
  // (the machine keeps its state).
  struct ROW {
    const char* from;
    const char* to[5];  // in the order of kAllEvents
  };
  const ROW rows[] = {
      // to: pause, resume, savestate, up, save done
      {"poweroff", {"-", "-", "-", "-", "-"}},
      {"starting", {"-", "-", "-", "running", "-"}},
      {"running", {"paused", "-", "saving", "-", "-"}},
      {"paused", {"-", "running", "saving", "-", "-"}},
      {"saving", {"-", "-", "-", "-", "saved"}},
      {"saved", {"-", "-", "-", "-", "-"}},
      {"restoring", {"-", "-", "-", "running", "-"}},
      {"stopping", {"-", "-", "-", "-", "-"}},
      {"livesnapshotting", {"-", "-", "-", "-", "-"}},
      {"onlinesnapshotting", {"-", "-", "-", "-", "-"}},
      {"gurumeditation", {"-", "-", "-", "-", "-"}},
      {"aborted", {"-", "-", "-", "-", "-"}},
      {"aborted-saved", {"-", "-", "-", "-", "-"}},
      {"stuck", {"-", "-", "-", "-", "-"}},
      {"deletingsnapshotlive", {"-", "-", "-", "-", "-"}},
      {"deletingsnapshotlivepaused", {"-", "-", "-", "-", "-"}},
  };
  ASSERT_EQ(std::size(rows), kAllStates.size()) << "a state has no row";
  for (const auto& row : rows) {
    VM_STATE from = VM_STATE::kPoweredOff;
    ASSERT_TRUE(parse_vm_state(row.from, &from)) << row.from;
    for (size_t e = 0; e < std::size(kAllEvents); ++e) {
      SCOPED_TRACE(std::string(row.from) + " event " + std::to_string(e));
      VM_STATE to = VM_STATE::kGuruMeditation;
      bool ok = next_vm_state(from, kAllEvents[e], &to);
      EXPECT_EQ(ok ? vm_state_word(to) : "-", row.to[e]);
    }
  }
}

TEST(VM_STATE_TABLE, WordsLabelsSessionsAndFrozenGuests) {
  struct ROW {
    const char* word;
    const char* label;
    bool session;
    bool frozen;
  };
  const ROW rows[] = {
      {"poweroff", "PoweredOff", false, false},
      {"starting", "Starting", true, false},
      {"running", "Running", true, false},
      {"paused", "Paused", true, true},
      {"saving", "Saving", true, true},
      {"saved", "Saved", false, false},
      {"restoring", "Restoring", true, false},
      {"stopping", "Stopping", true, false},
      {"livesnapshotting", "LiveSnapshotting", true, true},
      {"onlinesnapshotting", "OnlineSnapshotting", true, true},
      {"gurumeditation", "GuruMeditation", true, true},
      {"aborted", "Aborted", false, false},
      {"aborted-saved", "Aborted", false, false},
      // Never logged by the simulator, but a VM process holds them.
      {"stuck", "Aborted", true, false},
      {"deletingsnapshotlive", "Aborted", true, false},
      {"deletingsnapshotlivepaused", "Aborted", true, false},
      // Words no state has read as an aborted machine without a session.
      {"", "Aborted", false, false},
      {"Running", "Aborted", false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.word);
    EXPECT_STREQ(vm_state_label(row.word), row.label);
    EXPECT_EQ(state_has_session(row.word), row.session);
    EXPECT_EQ(vm_state_freezes_guest(row.word), row.frozen);
  }
  expect_a_row_for_every_state(rows);
  for (VM_STATE s : kAllStates) {
    VM_STATE back = VM_STATE::kPoweredOff;
    ASSERT_TRUE(parse_vm_state(vm_state_word(s), &back)) << vm_state_word(s);
    EXPECT_EQ(back, s) << vm_state_word(s);
  }
  VM_STATE untouched = VM_STATE::kSaved;
  EXPECT_FALSE(parse_vm_state("Running", &untouched));
  EXPECT_EQ(untouched, VM_STATE::kSaved);
}

// Refusals print the state's MachineState name, and power-down takes only
// the three states the console accepts it in.
TEST(VM_STATE_TABLE, NamesInRefusalsAndPowerDown) {
  const struct {
    const char* word;
    const char* name;
    bool powers_down;
  } rows[] = {
      {"running", "Running", true},
      {"paused", "Paused", true},
      {"gurumeditation", "Stuck", true},
      {"stuck", "Stuck", true},
      {"poweroff", "PoweredOff", false},
      {"starting", "Starting", false},
      {"restoring", "Restoring", false},
      {"saving", "Saving", false},
      {"stopping", "Stopping", false},
      {"livesnapshotting", "LiveSnapshotting", false},
      {"onlinesnapshotting", "OnlineSnapshotting", false},
      {"deletingsnapshotlive", "DeletingSnapshotOnline", false},
      {"deletingsnapshotlivepaused", "DeletingSnapshotPaused", false},
      {"aborted", "Aborted", false},
      {"aborted-saved", "AbortedSaved", false},
      {"saved", "Saved", false},
      // A word no state has is printed as it is and never powered down.
      {"Running", "Running", false},
      {"", "", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.word);
    EXPECT_EQ(vm_state_name(row.word), row.name);
    EXPECT_EQ(vm_state_can_power_down(row.word), row.powers_down);
  }
  expect_a_row_for_every_state(rows);
}

// The rest of each state's row: the VMM's name in VBox.log, showvminfo's
// display name, whether a saved state belongs to it and savestate's pause
// refusal (its number up to 6.1). Every state of the table has a row here.
TEST(VM_STATE_TABLE, VmmNamesDisplayNamesSavedStatesAndPauseRefusals) {
  struct ROW {
    const char* word;
    const char* vmm;
    const char* display;
    bool saved_state;
    int refusal;  // 0: none
    const char* refusal_name;
  };
  const ROW rows[] = {
      {"poweroff", "OFF", "powered off", false, 0, ""},
      {"starting", "POWERING_ON", "starting", false, 10, "starting"},
      {"running", "RUNNING", "running", false, 0, ""},
      {"paused", "SUSPENDED", "paused", false, 0, ""},
      {"saving", "SAVING", "saving", false, 12, "saving"},
      {"saved", "TERMINATED", "saved", true, 0, ""},
      {"restoring", "LOADING", "restoring", false, 13, "restoring"},
      {"stopping", "POWERING_OFF", "stopping", false, 11, "stopping"},
      {"livesnapshotting", "RUNNING_LS", "live snapshotting", false, 0, ""},
      {"onlinesnapshotting", "SUSPENDED", "online snapshotting", false, 0, ""},
      {"gurumeditation", "GURU_MEDITATION", "guru meditation", false, 7,
       "guru meditation"},
      {"aborted", "OFF", "aborted", false, 0, ""},
      {"aborted-saved", "OFF", "aborted-saved", true, 0, ""},
      {"stuck", "", "stuck", false, 7, "guru meditation"},
      {"deletingsnapshotlive", "", "deletingsnapshotlive", false, 0, ""},
      {"deletingsnapshotlivepaused", "", "deletingsnapshotlivepaused", false, 0,
       ""},
  };
  for (VM_STATE s : kAllStates) {
    const std::string word = vm_state_word(s);
    const ROW* row = nullptr;
    for (const ROW& r : rows) {
      if (word == r.word) row = &r;
    }
    ASSERT_NE(row, nullptr) << "no row for " << word;
    SCOPED_TRACE(word);
    EXPECT_EQ(vm_state_vmm_name(word), row->vmm);
    EXPECT_EQ(vm_state_display_name(word), row->display);
    EXPECT_EQ(vm_state_has_saved_state(word), row->saved_state);
    for (bool from_7_0 : {false, true}) {
      int number = -1;
      const char* name = "-";
      bool refused = save_pause_refusal(word, from_7_0, &number, &name);
      EXPECT_EQ(refused, row->refusal != 0);
      EXPECT_EQ(number, refused ? row->refusal + from_7_0 : -1);
      EXPECT_STREQ(name, refused ? row->refusal_name : "-");
    }
  }
  ASSERT_EQ(std::size(rows), kAllStates.size()) << "a row names no state";
  // A word no state has: no VMM state, shown as it is, nothing saved, no
  // refusal of its own.
  for (const char* word : {"", "Running", "unknown"}) {
    SCOPED_TRACE(word);
    EXPECT_EQ(vm_state_vmm_name(word), "");
    EXPECT_EQ(vm_state_display_name(word), word);
    EXPECT_FALSE(vm_state_has_saved_state(word));
    int number = -1;
    const char* name = "-";
    EXPECT_FALSE(save_pause_refusal(word, true, &number, &name));
    EXPECT_EQ(number, -1);
  }
}

// showvminfo's human listing shows the state by its display name.
TEST(VM_STATE_TABLE, HumanInfoShowsTheDisplayName) {
  const struct {
    const char* word;
    const char* shown;
  } rows[] = {
      {"poweroff", "powered off"},
      {"gurumeditation", "guru meditation"},
      {"running", "running"},
      {"odd", "odd"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.word);
    VM_RECORD vm;
    vm.state = row.word;
    std::string info = human_info(SIM_VERSION(), REGISTRY(), vm);
    size_t at = info.find("\nState: ");
    ASSERT_NE(at, std::string::npos) << info;
    at = info.find_first_not_of(' ', at + 8);
    EXPECT_EQ(info.substr(at, info.find(" (since ", at) - at), row.shown);
  }
}

TEST(GUEST_BACKENDS, NamesAreExact) {
  EXPECT_NE(make_backend(SIM_SETTINGS().backend), nullptr) << "the default";
  EXPECT_NE(make_backend("script"), nullptr);
  for (const char* name : {"", "Script", "script ", "none"}) {
    EXPECT_EQ(make_backend(name), nullptr) << "'" << name << "'";
  }
}

using BACKEND_SETTING_TEST = SIM_TEST;

TEST_F(BACKEND_SETTING_TEST, UnknownBackendIsRefusedBeforeAnyCommand) {
  struct ROW {
    const char* rules;    // rules file text
    const char* env;      // VBOXSIM_BACKEND, nullptr for unset
    const char* refused;  // the name refused, nullptr when accepted
  };
  const ROW rows[] = {
      {"set backend script\n", nullptr, nullptr},
      {"set backend bogus\n", nullptr, "bogus"},
      {"", "nope", "nope"},
      {"", "", ""},
      // The environment overrides the rules file, both ways.
      {"set backend bogus\n", "script", nullptr},
      {"set backend script\n", "qemu2", "qemu2"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.rules) + "|" + (row.env ? row.env : "-"));
    rules(row.rules);
    if (row.env) {
      setenv("VBOXSIM_BACKEND", row.env, 1);
    } else {
      unsetenv("VBOXSIM_BACKEND");
    }
    std::string before = command_log();
    RUN_RESULT r = vbm("createvm --name \"m\" --register");
    if (!row.refused) {
      EXPECT_EQ(r.status, 0) << r.output;
      ASSERT_EQ(vbm("unregistervm \"m\" --delete").status, 0);
      continue;
    }
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.output, std::string("vboxsim: unknown backend '") +
                            row.refused + "' (known: " + backend_names() +
                            ")\n");
    EXPECT_EQ(command_log(), before) << "the command did not run";
  }
  unsetenv("VBOXSIM_BACKEND");
  EXPECT_EQ(vbm("list vms").output, "");
}

TEST_F(BACKEND_SETTING_TEST, RunningVmRecordsItsBackendUntilItEnds) {
  make_vm("job", "#!/bin/sh\nsleep 60\n");
  ASSERT_EQ(vbm("startvm \"job\" --type headless").status, 0);
  ASSERT_EQ(wait_state("job", "running"), "running");
  std::string registry = home + "/vboxsim-registry.txt";
  EXPECT_NE(read_file(registry).find("\nbackend\tscript\n"), std::string::npos)
      << read_file(registry);
  // The button reaches the guest through the recorded backend.
  ASSERT_EQ(vbm("controlvm \"job\" acpipowerbutton").status, 0);
  ASSERT_EQ(wait_state("job", "poweroff"), "poweroff");
  EXPECT_EQ(read_file(registry).find("backend"), std::string::npos);
  EXPECT_EQ(read_file(slot + "/job/job.vbox").find("backend"),
            std::string::npos);
}

// Records the hold calls; nothing else is called by hold_guest.
class HOLD_RECORDER : public GUEST_BACKEND {
 public:
  int launch(const SIM_CONFIG&, const REGISTRY&, const VM_RECORD&, bool,
             std::string*) override {
    return 0;
  }
  void open_log(const VM_RECORD&) override {}
  int start(const REGISTRY&, const VM_RECORD&, bool) override { return 0; }
  int guest_pid() const override { return 1; }
  void set_frozen(bool frozen) override { note(frozen ? "freeze" : "thaw"); }
  void set_link(bool) override {}
  int save(const VM_RECORD&) override { return 0; }
  void power_off() override {}
  void kill() override {}
  bool exited(int*, bool*) override { return false; }
  void drain_log(const VM_RECORD&) override {}
  GUEST_TRAFFIC* traffic() override { return &traffic_; }
  void abandon(const VM_RECORD&) override {}
  void power_button(const VM_RECORD&) override {}
  int screenshot(const VM_RECORD&, int*, int*, std::vector<uint8_t>*) override {
    return -1;
  }
  void set_throttled(bool throttled) override {
    note(throttled ? "throttle" : "unthrottle");
  }

  std::string calls;

 private:
  void note(const char* call) {
    if (!calls.empty()) calls += " ";
    calls += call;
  }
  GUEST_TRAFFIC traffic_;
};

TEST(HOLD_GUEST, StateAndCapGiveFreezeAndThrottleCalls) {
  // With cap N the guest runs in the first N ms of every 100 ms: at x.02 s
  // a cap of 50 lets it run, at x.07 s it holds it back.
  struct ROW {
    const char* state;
    const char* cap;
    double now;
    GUEST_HOLD before;
    const char* calls;
    GUEST_HOLD after;
  };
  const ROW rows[] = {
      {"running", "100", 10.07, {false, false}, "", {false, false}},
      {"running", "50", 10.02, {false, false}, "", {false, false}},
      {"running", "50", 10.07, {false, false}, "throttle", {false, true}},
      {"running", "50", 10.07, {false, true}, "", {false, true}},
      {"running", "50", 10.02, {false, true}, "unthrottle", {false, false}},
      {"running", "99", 10.0995, {false, false}, "throttle", {false, true}},
      // The cap raised to 100 while held back lets the guest go.
      {"running", "100", 10.07, {false, true}, "unthrottle", {false, false}},
      {"starting", "50", 10.07, {false, false}, "throttle", {false, true}},
      // A pause while throttled: frozen first, then the throttle lifts.
      {"paused",
       "50",
       10.07,
       {false, true},
       "freeze unthrottle",
       {true, false}},
      {"paused", "50", 10.02, {false, false}, "freeze", {true, false}},
      // The cap's windows pass a frozen guest by.
      {"paused", "50", 10.07, {true, false}, "", {true, false}},
      {"paused", "50", 10.02, {true, false}, "", {true, false}},
      // A resume in the off share: throttled before it thaws.
      {"running", "50", 10.07, {true, false}, "throttle thaw", {false, true}},
      {"running", "50", 10.02, {true, false}, "thaw", {false, false}},
      {"saving", "100", 10.02, {false, false}, "freeze", {true, false}},
      {"onlinesnapshotting",
       "50",
       10.07,
       {false, true},
       "freeze unthrottle",
       {true, false}},
      {"livesnapshotting", "50", 10.02, {true, false}, "", {true, false}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.state) + " cap " + row.cap + " at " +
                 std::to_string(row.now) + " from " +
                 std::to_string(row.before.frozen) +
                 std::to_string(row.before.throttled));
    VM_RECORD vm;
    vm.state = row.state;
    vm.settings["cpuexecutioncap"] = row.cap;
    HOLD_RECORDER guest;
    GUEST_HOLD held = row.before;
    hold_guest(vm, row.now, &guest, &held);
    EXPECT_EQ(guest.calls, row.calls);
    EXPECT_EQ(held.frozen, row.after.frozen);
    EXPECT_EQ(held.throttled, row.after.throttled);
  }
}

using SCRIPT_HOLD_TEST = SLOT_DIR_TEST;

// Pause and the cap stop the same process group: the guest runs again
// only when neither holds it.
TEST_F(SCRIPT_HOLD_TEST, ThrottleLiftingOffAFrozenGuestLeavesItStopped) {
  write_file("guest.sh", "#!/bin/sh\nexec sleep 600\n");
  ASSERT_EQ(0, chmod("guest.sh", 0755));
  REGISTRY reg;
  VM_RECORD vm;
  vm.name = "job";
  vm.uuid = "0f0e0d0c-0000-4000-8000-000000000002";
  vm.settings_file = slot + "/job/job.vbox";
  vm.controllers.push_back(CONTROLLER());
  vm.controllers.back().name = "IDE";
  ATTACHMENT a;
  a.controller = "IDE";
  a.type = "hdd";
  a.medium_uuid = "d1";
  vm.attachments.push_back(a);
  MEDIUM_RECORD m;
  m.uuid = "d1";
  m.path = slot + "/guest.sh";
  reg.media.push_back(m);
  ASSERT_EQ(0, system("mkdir -p job/Logs"));

  std::unique_ptr<GUEST_BACKEND> guest = make_script_backend();
  guest->open_log(vm);
  ASSERT_EQ(0, guest->start(reg, vm, false));
  int pid = guest->guest_pid();
  ASSERT_GT(pid, 0);
  int raw = 0;
  guest->set_throttled(true);
  ASSERT_EQ(pid, waitpid(pid, &raw, WUNTRACED));
  EXPECT_TRUE(WIFSTOPPED(raw));
  guest->set_frozen(true);
  guest->set_throttled(false);
  // A SIGCONT takes effect as it is sent, so none was sent if none shows.
  EXPECT_EQ(0, waitpid(pid, &raw, WNOHANG | WCONTINUED));
  guest->set_frozen(false);
  ASSERT_EQ(pid, waitpid(pid, &raw, WCONTINUED));
  EXPECT_TRUE(WIFCONTINUED(raw));
  guest->power_off();
  EXPECT_EQ(-1, kill(pid, 0));
}

}  // namespace

}  // namespace vboxsim
