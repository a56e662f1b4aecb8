/*
 * Checks the text that ParseDriveSpec turns into a DriveSpec: comma-separated key=value pairs,
 * each key filling one field, with the chosen command set supplying the fields not given. A parse
 * returns an empty string on success and otherwise a reason that names the key and the value; the
 * tests match only a part of that reason. ParseFaults and ParseLoaderFaults read the '+'-joined
 * knob lists of the fault and loader keys on their own. The second group covers the servo model
 * keys, which land in spec.servo.
 */
#include <gtest/gtest.h>

#include "sim/drive_spec.h"

namespace drivesim {
namespace {

// With only id and set given, type, version and product ID come from the QVD set. The name falls
// back to "drive" followed by the number passed as the second argument, 2 here.
TEST(DriveSpecTest, DefaultsComeFromTheCommandSet) {
    DriveSpec spec;
    ASSERT_EQ(ParseDriveSpec("id=5,set=QVD", 2, spec), "");
    EXPECT_EQ(spec.id, 5);
    EXPECT_EQ(spec.type, "QVD-DRIVE");
    EXPECT_EQ(spec.version, "QVD Ver1.00");
    EXPECT_EQ(spec.productId, 0x5103);
    EXPECT_EQ(spec.name, "drive2");
    // Each entry is one interface's pipe count, so QVD gives two interfaces, with 3 and 2 pipes.
    EXPECT_EQ(spec.pipes, (std::vector<int>{3, 2}));
}

TEST(DriveSpecTest, EveryKeyIsTaken) {
    DriveSpec spec;
    // Values are kept as written: the type keeps its non-ASCII bytes and the version keeps its
    // space. vid takes a 0x prefix while pid is plain decimal, pipes separate interface counts
    // with '/', and fault knobs join with '+'.
    ASSERT_EQ(ParseDriveSpec("id=255,set=SNB,type=ｻｰﾎﾞ,ver=V 2,vid=0x0abc,pid=77,name=left-1,pipes=3/0/2,fault=slow:20+short",
                             1, spec),
              "");
    EXPECT_EQ(spec.id, 255);
    EXPECT_EQ(spec.set, "SNB");
    EXPECT_EQ(spec.type, "ｻｰﾎﾞ");
    EXPECT_EQ(spec.version, "V 2");
    EXPECT_EQ(spec.vendorId, 0x0ABC);
    EXPECT_EQ(spec.productId, 77);
    EXPECT_EQ(spec.name, "left-1");
    EXPECT_EQ(spec.pipes, (std::vector<int>{3, 0, 2}));
    EXPECT_EQ(spec.faults.slowMs, 20);
    // short without a number stands for 16 bytes.
    EXPECT_EQ(spec.faults.shortBytes, 16u);
}

// Ranges shown by the cases: id 0 to 255 with no sign or trailing text, and vid below 0x10000. pid
// is refused at 0 and a name that starts with a dot or holds a slash is refused. An interface of
// 17 pipes is refused, as are more than 8 interfaces and a version over 32 bytes. busy takes no
// number, refuse takes none either, failblock refuses 0, and unplug needs one.
TEST(DriveSpecTest, BadSpecsAreRefusedWithTheReason) {
    const struct {
        const char* spec;
        const char* reasonPart;
    } cases[] = {
        {"id=256", "bad value \"256\" for id"},
        {"id=-1", "for id"},
        {"id=5x", "for id"},
        {"set=QVF", "unknown command set \"QVF\""},
        {"colour=red", "unknown key \"colour\""},
        {"id", "is not key=value"},
        {"vid=0x10000", "for vid"},
        {"pid=0", "for pid"},
        {"name=.hidden", "bad name"},
        {"name=a/b", "bad name"},
        {"pipes=3/17", "bad pipes"},
        {"pipes=1/1/1/1/1/1/1/1/1", "1 to 8 interfaces"},
        {"fault=explode", "bad fault \"explode\""},
        {"fault=slow:0", "bad fault"},
        {"type=", "type is empty"},
        {"ver=QVE Ver1.00 with a longer name 33", "longer than 32 bytes"},
        {"loader=refuse:1", "bad loader knob \"refuse:1\""},
        {"loader=corrupt:0x100000", "bad loader knob"},
        {"loader=failblock:0", "bad loader knob"},
        {"loader=unplug", "bad loader knob"},
        {"firmware=fast", "bad firmware \"fast\" (set, ideal, echo)"},
        {"fault=busy:3", "bad fault"},
    };
    // A fresh spec per case keeps the cases apart, and the spec and full reason are printed when
    // the part is missing.
    for (const auto& c : cases) {
        DriveSpec spec;
        const std::string reason = ParseDriveSpec(c.spec, 1, spec);
        EXPECT_NE(reason.find(c.reasonPart), std::string::npos) << c.spec << " -> " << reason;
    }
}

// ParseFaults replaces the whole FaultSettings with what the new text names, so every knob the
// text does not name returns to its default. "none" gives all defaults, among them removeAfter of
// -1, and a text that fails leaves the settings as they were.
TEST(DriveSpecTest, FaultsCombineAndNoneClears) {
    FaultSettings faults;
    ASSERT_EQ(ParseFaults("noreply+remove:3+slow", faults), "");
    EXPECT_TRUE(faults.noReply);
    EXPECT_EQ(faults.removeAfter, 3);
    // slow without a number means 500 ms.
    EXPECT_EQ(faults.slowMs, 500);
    ASSERT_EQ(ParseFaults("busy+noident", faults), "");
    EXPECT_TRUE(faults.busy);
    EXPECT_TRUE(faults.noIdentity);
    EXPECT_FALSE(faults.noReply) << "a new text replaces the knobs";
    ASSERT_EQ(ParseFaults("none", faults), "");
    EXPECT_FALSE(faults.noReply);
    EXPECT_FALSE(faults.noIdentity);
    EXPECT_EQ(faults.removeAfter, -1);
    EXPECT_NE(ParseFaults("short:x", faults), "");
    EXPECT_FALSE(faults.noReply) << "a refused text changes nothing";
}

TEST(DriveSpecTest, LoaderKnobsCombineAndNoneClears) {
    DriveSpec spec;
    // corrupt takes a hex address; failblock and unplug take counts.
    ASSERT_EQ(ParseDriveSpec("loader=refuse+corrupt:0x85+failblock:3+unplug:2", 1, spec), "");
    EXPECT_TRUE(spec.loaderFaults.refuseLoader);
    EXPECT_EQ(spec.loaderFaults.corruptReadBackAt, 0x85u);
    EXPECT_EQ(spec.loaderFaults.failBlockTransfer, 3);
    EXPECT_EQ(spec.loaderFaults.unplugAfterBlocks, 2);
    auto& faults = spec.loaderFaults;
    EXPECT_NE(ParseLoaderFaults("unplug:x", faults), "");
    EXPECT_TRUE(faults.refuseLoader) << "a refused text changes nothing";
    // As with ParseFaults, a refused text keeps the old knobs and "none" clears them all.
    ASSERT_EQ(ParseLoaderFaults("none", faults), "");
    EXPECT_FALSE(faults.refuseLoader);
    // A corruptReadBackAt of zero reads as false, meaning no address is corrupted.
    EXPECT_FALSE(faults.corruptReadBackAt);
    EXPECT_EQ(faults.failBlockTransfer, 0);
    EXPECT_EQ(faults.unplugAfterBlocks, 0);
}

}  // namespace
}  // namespace drivesim

namespace drivesim {
namespace {

// Some keys map to fields under other names: ts to samplePeriodByte, limit to currentLimit,
// overload to overloadTime and resonance to resonanceHz. filterN sets stages[N-1]: a notch takes a
// frequency and three numbers, the last landing in zn2, while lpf takes a frequency and one number
// in zn1. Stages not named stay Off.
TEST(DriveSpecServo, TheServoKeysSetTheModel) {
    DriveSpec spec;
    ASSERT_EQ(ParseDriveSpec("offset=300,noise=0.5,seed=42,friction=0,viscous=0.002,resonance=420,damping=0.1,"
                             "inertia_ratio=2,ts=20,p=3,i=0.2,d=28,pid_delay=0.0002,iir_delay=0.0001,accel=20000,"
                             "limit=15000,angle=290,cycle=2048,lag=0.0001,error_limit=5000,max_speed=1e6,overload=2,"
                             "filter1=notch/350/0.05/0.5,filter8=lpf/400/0.7",
                             1, spec),
              "");
    const ServoConfig& c = spec.servo;
    EXPECT_EQ(c.offset, 300);
    EXPECT_EQ(c.noise, 0.5);
    EXPECT_EQ(c.seed, 42u);
    EXPECT_EQ(c.friction, 0);
    EXPECT_EQ(c.viscous, 0.002);
    EXPECT_EQ(c.resonanceHz, 420);
    EXPECT_EQ(c.damping, 0.1);
    EXPECT_EQ(c.inertiaRatio, 2);
    EXPECT_EQ(c.samplePeriodByte, 20);
    EXPECT_EQ(c.p, 3);
    EXPECT_EQ(c.i, 0.2);
    EXPECT_EQ(c.d, 28);
    EXPECT_EQ(c.pidDelay, 0.0002);
    EXPECT_EQ(c.iirDelay, 0.0001);
    EXPECT_EQ(c.accel, 20000);
    EXPECT_EQ(c.currentLimit, 15000);
    // angle=290 wins over offset=300 here.
    EXPECT_EQ(c.InitialAngle(), 290);
    EXPECT_EQ(c.cycle, 2048);
    EXPECT_EQ(c.lag, 0.0001);
    EXPECT_EQ(c.errorLimit, 5000);
    EXPECT_EQ(c.maxSpeed, 1e6);
    EXPECT_EQ(c.overloadTime, 2);
    EXPECT_EQ(c.stages[0].kind, StageKind::Notch);
    EXPECT_EQ(c.stages[0].omegaHz, 350);
    EXPECT_EQ(c.stages[0].zn2, 0.5);
    EXPECT_EQ(c.stages[7].kind, StageKind::LowPass);
    EXPECT_EQ(c.stages[7].zn1, 0.7);
    EXPECT_EQ(c.stages[1].kind, StageKind::Off);
}

// Without an angle key, InitialAngle() returns the offset, 123 here; noise defaults to 0 and ts to
// 10.
TEST(DriveSpecServo, DefaultsMakeALinearEnoughDriveWithItsAngleRight) {
    DriveSpec spec;
    ASSERT_EQ(ParseDriveSpec("offset=123", 1, spec), "");
    EXPECT_EQ(spec.servo.InitialAngle(), 123) << "a commissioned drive commutates right";
    EXPECT_EQ(spec.servo.noise, 0);
    EXPECT_EQ(spec.servo.samplePeriodByte, 10);
}

// Ranges shown: offset 0 to 1023, ts above 0, noise at least 0 and accel above 0. Text that is not
// a number and nan are refused, a notch needs all three numbers and a filter frequency of 0 is
// refused. Filters run only to 8, and the delay pair 0.6 ms and 0.5 ms is refused with the
// controller period named.
TEST(DriveSpecServo, BadServoValuesAreRefusedWithTheReason) {
    const struct {
        const char* spec;
        const char* reasonPart;
    } cases[] = {
        {"offset=1024", "bad value \"1024\" for offset (0 to 1023)"},
        {"ts=0", "for ts"},
        {"noise=-1", "for noise (0 to"},
        {"accel=0", "for accel (above 0 to"},
        {"damping=x", "for damping"},
        {"friction=nan", "for friction"},
        {"filter1=notch/350/0.05", "bad filter1"},
        {"filter3=lpf/0/0.7", "bad filter3"},
        {"filter9=off", "unknown key \"filter9\""},
        {"pid_delay=0.0006,iir_delay=0.0005", "below the 1 ms controller period"},
    };
    for (const auto& c : cases) {
        DriveSpec spec;
        const std::string reason = ParseDriveSpec(c.spec, 1, spec);
        EXPECT_NE(reason.find(c.reasonPart), std::string::npos) << c.spec << " -> " << reason;
    }
}

}  // namespace
}  // namespace drivesim
