/*
 * Implements the DriveFixture steps around each drive test and its helpers for driving the
 * built-ins with fixed arguments. SetUp picks a frame-log path unique to this process and test,
 * registers the device words with the interpreter, attaches the device list and saves the
 * library's transfer timeout. StartDrives launches the simulator that writes that log and opens it
 * for NewFrames, which returns only the lines appended since its last call. TearDown undoes SetUp
 * in reverse: it closes the channels, restores the saved timeout, detaches the list, ends the
 * simulator, waits until no drive is present and deletes the log.
 */
#include "tests/device/drive_fixture.h"

#include <unistd.h>

#include <cstdio>

#include "base/clock.h"
#include "device/device_list.h"
#include "device/protocol.h"
#include "veldrix/veldrix.h"

namespace kestrin::test {

std::string Describe(const DeviceData& d) {
    // snprintf cuts the text at 511 characters plus the terminator if the values ever make it
    // longer.
    char text[512];
    std::snprintf(text, sizeof text,
                  "cmd=%d sys=%d pos=%d vel=%d enc=%d cur=%d brk=%d read_i=%d read_f=%.9g equ=%d coe=%d "
                  "sin_ofst=%d cos_ofst=%d cos_gain=%d cos_phse=%d sin_phse=%d an=%d,%d,%d,%d,%d,%d,%d,%d",
                  d.cmdStatus, d.sysStatus, d.posData, d.velData, d.encData, d.curData, d.brkData, d.readDataI,
                  static_cast<double>(d.readDataF), d.equData, d.coeData, d.sinOfst, d.cosOfst, d.cosGain, d.cosPhse,
                  d.sinPhse, d.anData[0], d.anData[1], d.anData[2], d.anData[3], d.anData[4], d.anData[5], d.anData[6],
                  d.anData[7]);
    return text;
}

void DriveFixture::SetUp() {
    // The pid and the test name keep logs of parallel test processes and of successive tests from
    // sharing a file.
    frameLog_ = SimFolder() + "/frames-" + std::to_string(getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name();
    RegisterDeviceWords(in_, words_);
    ASSERT_TRUE(devices_.Attach());
    // Tests lower the timeout with VELDRIX_SetTransferTimeout; TearDown puts this saved value back
    // so a shortened timeout never reaches the next test.
    savedTimeoutMs_ = VELDRIX_GetTransferTimeout();
}

void DriveFixture::TearDown() {
    channels_.CloseAll();
    VELDRIX_SetTransferTimeout(savedTimeoutMs_);
    devices_.Detach();
    sim_.reset();
    EXPECT_TRUE(DispatchUntil([] { return PresentDevices() == 0; }));
    std::remove(frameLog_.c_str());
}

void DriveFixture::StartDrives(const std::vector<std::string>& specs) {
    DeviceList& list = devices_;
    sim_ = std::make_unique<SimProcess>(specs, std::vector<std::string>{"--frame-log", frameLog_});
    // Compares against the spec count alone, which holds because each test starts one simulator
    // into a list that starts empty.
    ASSERT_TRUE(DispatchUntil([&] { return list.Records().size() == specs.size(); }));
    frames_.open(frameLog_);
    ASSERT_TRUE(frames_.is_open());
}

std::vector<std::string> DriveFixture::NewFrames() {
    std::vector<std::string> lines;
    std::string line;
    // The last getline left the stream at end of file; clearing its state lets reading resume at
    // the same position, so only newly appended lines come back.
    frames_.clear();
    while (std::getline(frames_, line))
        lines.push_back(line);
    // The loop always ends with eof and fail set, so this clear leaves the stream ready for the
    // next call.
    frames_.clear();
    return lines;
}

double DriveFixture::Write(std::initializer_list<double> args, bool sensor) {
    // ListArguments yields 0.0 for any argument the built-in asks for past the given values.
    ListArguments list(args);
    return WriteDeviceCommand(in_, list, sensor);
}

double DriveFixture::Read(std::initializer_list<double> args, bool sensor) {
    ListArguments list(args);
    return ReadDeviceCommand(in_, list, sensor);
}

}  // namespace kestrin::test
