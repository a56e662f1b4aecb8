// The command-set firmware without sockets: reply length and replacement, the status word, the live
// busy knob, reset, and the byte-carrying firmware kept for firmware=echo.
#include <gtest/gtest.h>

#include "sim/command_firmware.h"
#include "sim/sim_drive.h"

namespace drivesim {
namespace {

using Bytes = std::vector<uint8_t>;

// These are the pipe addresses of the command set under test; for QVI the status test swaps
// command and status.
constexpr PipeAddress kCommand{0, 2};
constexpr PipeAddress kReply{0, 1};
constexpr PipeAddress kStatus{0, 0};

// The spec text is parsed as drive 1 and must give no error message; the firmware is installed on
// a drive built with two null pointers.
std::unique_ptr<SimDrive> MakeDrive(const std::string& text) {
    DriveSpec spec;
    EXPECT_EQ(ParseDriveSpec(text, 1, spec), "");
    auto drive = std::make_unique<SimDrive>(spec, nullptr, nullptr);
    InstallFirmware(*drive);
    return drive;
}

TEST(CommandFirmwareTest, AReplyGivesWhatIsAskedOnceAndANewFrameReplacesIt) {
    auto drive = MakeDrive("set=QVE");
    // A five-byte frame's reply is read as 2 bytes, and a second read then finds nothing.
    ASSERT_TRUE(drive->Write(kCommand, {0x05, 0x10, 0x27, 0, 0}));
    EXPECT_EQ(drive->Read(kReply, 2), (Bytes{0, 4}));
    EXPECT_FALSE(drive->Read(kReply, 12)) << "read once";
    // Two frames are sent before a read, and only the latest one's reply is kept.
    ASSERT_TRUE(drive->Write(kCommand, {0x85}));
    ASSERT_TRUE(drive->Write(kCommand, {0x8C}));
    EXPECT_EQ(drive->Read(kReply, 12), (Bytes{0, 4, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0})) << "the latest frame's reply";
    ASSERT_TRUE(drive->Write(kCommand, {0x85}));
    // A 64-byte read returns only the 18 bytes the reply holds.
    EXPECT_EQ(drive->Read(kReply, 64)->size(), 18u) << "the whole reply at most";
}

TEST(CommandFirmwareTest, TheStatusWordHoldsTheLastTwoFrames) {
    for (const char* set : {"QVE", "QVI"}) {
        auto drive = MakeDrive(std::string("set=") + set);
        const bool qvi = std::string(set) == "QVI";
        const PipeAddress command = qvi ? kStatus : kCommand;
        const PipeAddress status = qvi ? kCommand : kStatus;
        // Byte 1 is the present system status (servo on), the rest the frames' statuses (none yet).
        EXPECT_EQ(drive->Read(status, 4), (Bytes{0, 4, 0, 0})) << set;
        ASSERT_TRUE(drive->Write(command, {0x1B}));  // not a QVE/QVI write code
        ASSERT_TRUE(drive->Write(command, {0x20}));
        // After the second frame, byte 1 reads 0 and bytes 2 and 3 hold the two frames' statuses.
        EXPECT_EQ(drive->Read(status, 4), (Bytes{0, 0, 1, 4})) << set << ": 0x20 switched the servo off";
    }
}

TEST(CommandFirmwareTest, TheBusyKnobIsReadLive) {
    auto drive = MakeDrive("set=QVA,fault=busy");
    ASSERT_TRUE(drive->Write(kCommand, {0x9F}));
    // fault=busy shows as byte 2 of the reply. Clearing the live drive's fault settings turns it
    // to 0 on the next frame without reinstalling the firmware.
    EXPECT_EQ(drive->Read(kReply, 18)->at(2), 1);
    drive->Faults() = FaultSettings{};
    ASSERT_TRUE(drive->Write(kCommand, {0x9F}));
    EXPECT_EQ(drive->Read(kReply, 18)->at(2), 0);
}

TEST(CommandFirmwareTest, AResetForgetsParametersAndMotion) {
    auto drive = MakeDrive("set=QVD");
    // The value written by the first frame reads back as 78 56 34 12 until Reset, and as zeros
    // afterwards.
    ASSERT_TRUE(drive->Write(kCommand, {0x0A, 0x78, 0x56, 0x34, 0x12}));
    ASSERT_TRUE(drive->Write(kCommand, {0x0B, 0x64, 0, 0, 0}));
    ASSERT_TRUE(drive->Write(kCommand, {0x8A}));
    EXPECT_EQ(drive->Read(kReply, 6), (Bytes{0, 4, 0x78, 0x56, 0x34, 0x12}));
    drive->Reset();
    ASSERT_TRUE(drive->Write(kCommand, {0x8A}));
    EXPECT_EQ(drive->Read(kReply, 6), (Bytes{0, 4, 0, 0, 0, 0}));
    ASSERT_TRUE(drive->Write(kCommand, {0xB0}));
    EXPECT_EQ(drive->Read(kReply, 6), (Bytes{0, 4, 0, 0, 0, 0})) << "position 0 again";
}

TEST(CommandFirmwareTest, AResetDriveStartsAtTheTimeOfTheReset) {
    auto drive = MakeDrive("set=QVE");
    // A second firmware is built on the same drive, spec and fault settings so its clock can be
    // driven directly.
    CommandSetFirmware firmware(drive->Spec(), *drive, drive->Faults());
    firmware.Advance(60.0);
    firmware.Reset();
    // A model started at zero would integrate the minute again on the next request.
    EXPECT_DOUBLE_EQ(firmware.Servo().Now(), 60.0);
    // After the reset only the 0.01 s step is simulated, and the drive is still at rest.
    firmware.Advance(60.01);
    EXPECT_DOUBLE_EQ(firmware.Servo().Now(), 60.01);
    EXPECT_EQ(firmware.Servo().Monitor().position, 0) << "at rest where it started";
}

TEST(CommandFirmwareTest, EchoKeepsTheByteCarryingFirmware) {
    auto drive = MakeDrive("set=QVA,firmware=echo");
    // The echo firmware puts the frame's byte into byte 2 of a 12-byte reply, where the other
    // bytes are zero.
    ASSERT_TRUE(drive->Write(kCommand, {0x8C}));
    EXPECT_EQ(drive->Read(kReply, 12), (Bytes{0, 0, 0x8C, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace drivesim
