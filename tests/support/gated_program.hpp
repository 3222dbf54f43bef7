// A program that the installer starts, held at a gate: the program is moved
// aside and a scripted program (support/scripted_program.hpp) takes its place.
// A call with the chosen argument marks that it got there and waits for the
// gate to open before it runs the program it stands for; every other call runs
// that program at once. A run of the installer that makes such a call is held
// there, at a step the test chooses, for as long as the test needs.
//
// The gate opens when the object goes, which then waits until no call of the
// planted program runs any more, so that nothing the test started outlives it.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/fresh_machine.hpp"
#include "support/holder_processes.hpp"
#include "support/scripted_program.hpp"

namespace installer::testing {

class GatedProgram {
 public:
  // `program`: the program to hold (it must exist); `scratch`: a folder of
  // the test outside the machine root, for the program moved aside, the gate
  // and the mark; `argument`: the argument of the calls to hold.
  GatedProgram(const std::filesystem::path& program, const std::filesystem::path& scratch,
               std::string_view argument)
      : program_(program) {
    namespace fs = std::filesystem;
    const fs::path folder = scratch / ("gated-" + program.filename().string());
    fs::create_directories(folder);
    const fs::path real = folder / program.filename();
    gate_ = folder / "gate";
    reached_ = folder / "reached";
    fs::rename(program, real);
    plant_scripted_program(program, "when-arg " + script_text(argument) + "\ntouch " + reached_.string() +
                                        "\nwait-for " + gate_.string() + "\nalways\nrun " + real.string() +
                                        "\n");
  }
  ~GatedProgram() {
    open();
    EXPECT_TRUE(wait_until([&] { return processes_running(program_).empty(); }, std::chrono::seconds(60)))
        << program_ << " still runs";
  }
  GatedProgram(const GatedProgram&) = delete;
  GatedProgram& operator=(const GatedProgram&) = delete;

  // Whether a call with the argument has got to the gate, waiting for it at
  // most `limit`.
  bool reached(std::chrono::milliseconds limit = std::chrono::seconds(120)) const {
    return wait_until([&] { return std::filesystem::exists(reached_); }, limit);
  }
  // Lets every held call (and every later one) go on.
  void open() const { std::ofstream(gate_) << ""; }

 private:
  std::filesystem::path program_;
  std::filesystem::path gate_;
  std::filesystem::path reached_;
};

}  // namespace installer::testing
