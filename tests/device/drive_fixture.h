#pragma once
// Test support for the device built-ins and the transport: simulated drives in the test's private
// folder with a frame log, the device list built from them, an interpreter whose posted lines are
// kept, and argument lists for the built-ins' working functions.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "device/channels.h"
#include "device/device_builtins.h"
#include "device/device_data.h"
#include "device/device_list.h"
#include "device/device_words.h"
#include "device/drive_session.h"
#include "interpreter/interpreter.h"
#include "tests/veldrix/sim_process.h"

namespace kestrin::test {

// Fixed argument values; counts how many the built-in evaluated.
class ListArguments : public ArgumentSource {
public:
    ListArguments(std::initializer_list<double> values) : values_(values) {}
    double Next() override { return taken_ < values_.size() ? values_[taken_++] : 0.0; }
    size_t Taken() const { return taken_; }

private:
    std::vector<double> values_;
    size_t taken_ = 0;
};

// Every scalar of the device data as text, for comparisons that name what differs.
std::string Describe(const DeviceData& d);

class DriveFixture : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts one simulator with these drives and a frame log; waits until the list holds them.
    void StartDrives(const std::vector<std::string>& specs);
    // Frame-log lines written since the last call ("5 0B E8 03 00 00").
    std::vector<std::string> NewFrames();
    // The built-ins' working functions with fixed arguments.
    double Write(std::initializer_list<double> args, bool sensor = false);
    double Read(std::initializer_list<double> args, bool sensor = false);

    Clock clock_;
    DeviceList devices_;
    DriveSession session_{devices_, clock_};
    Channels channels_{session_};
    DeviceWords words_{session_, channels_};
    DeviceData& data_ = words_.data;
    std::vector<std::string> posted_;
    Interpreter in_{clock_, session_.abortWaits, [this](std::string_view line) { posted_.emplace_back(line); }};
    std::unique_ptr<SimProcess> sim_;
    std::string frameLog_;
    std::ifstream frames_;
    int savedTimeoutMs_ = 0;
};

}  // namespace kestrin::test
