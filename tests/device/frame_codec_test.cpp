// Frames built from a built-in's arguments and replies stored into the device data.
#include <gtest/gtest.h>

#include "device/frame_codec.h"

namespace kestrin {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace frames;

// Builds the frame from the plan PlanWrite gives for the set and code, and keeps only the first
// length bytes of the fixed-size CommandFrame.
Bytes WriteFrame(int set, int32_t code, double a1, double a2, const DeviceData& data = {}) {
    CommandFrame frame;
    const int length = BuildWriteFrame(PlanWrite(set, code), a1, a2, data, frame);
    return Bytes(frame.begin(), frame.begin() + length);
}

// Same for reads; the single argument is used only by layouts that carry a byte or an address.
Bytes ReadFrame(int set, int32_t code, double a1) {
    CommandFrame frame;
    const int length = BuildReadFrame(PlanRead(set, code), a1, frame);
    return Bytes(frame.begin(), frame.begin() + length);
}

// W9 frames take their values from the device data, not from the arguments: argument 0 picks
// sinOfst 100 as 64 00 followed by the bytes 03 and 04, argument 1 picks cosOfst -2 as FE FF and
// cosGain 0x1234 as 34 12.
TEST(FrameCodecTest, WriteFramesLayTheArgumentsOut) {
    DeviceData resolver;
    resolver.sinOfst = 100;
    resolver.cosPhse = 3;
    resolver.sinPhse = 4;
    resolver.cosOfst = -2;
    resolver.cosGain = 0x1234;
    // Other cases trace plainly: 1000 is laid out little-endian as E8 03 00 00, -2.9 truncates to
    // -2 as FE FF FF FF, and 70000 is 0x11170, of which the low 16 bits give 70 11.
    const struct {
        const char* what;
        Bytes got;
        Bytes expected;
    } cases[] = {
        {"QVA monitor write", WriteFrame(kQVA, 0x0B, 1000, 0), {0x0B, 0xE8, 0x03, 0x00, 0x00}},
        {"QVD byte and float", WriteFrame(kQVD, 0x41, 2, 1.5), {0x41, 0x02, 0x00, 0x00, 0xC0, 0x3F}},
        {"W9 sine group", WriteFrame(kQVD, 0x39, 0, 0, resolver), {0x39, 0x00, 0x64, 0x00, 0x03, 0x04}},
        {"W9 cosine group", WriteFrame(kQVD, 0x39, 1, 0, resolver), {0x39, 0x01, 0xFE, 0xFF, 0x34, 0x12}},
        {"W8 address and value", WriteFrame(kQVA, 0x3B, 0xFFB1C0, -1), {0x3B, 0xC0, 0xB1, 0xFF, 0xFF, 0xFF}},
        {"truncated toward zero", WriteFrame(kQVE, 0x05, -2.9, 0), {0x05, 0xFE, 0xFF, 0xFF, 0xFF}},
        {"single precision", WriteFrame(kQVE, 0x04, 0.1, 0), {0x04, 0xCD, 0xCC, 0xCC, 0x3D}},
        {"low 16 bits", WriteFrame(kQVE, 0x0E, 70000, 0), {0x0E, 0x70, 0x11}},
        {"two bytes", WriteFrame(kQVE, 0x17, 0x1FF, -1), {0x17, 0xFF, 0xFF}},
        {"sensor code sent with bits 0-5", WriteFrame(kSNB, 0x44, 0x123456, 7), {0x04, 0x56, 0x34, 0x12, 0x07, 0x00}},
        {"read with an address", ReadFrame(kQVA, 0x3B, 0xFFB1C0), {0xBB, 0xC0, 0xB1, 0xFF}},
        {"read with a byte", ReadFrame(kQVE, 0x42, 0x1FE), {0xC2, 0xFE}},
        {"read without parameters", ReadFrame(kQVE, 0x0C, 99), {0x8C}},
    };
    // Each failure names its case, since one test checks many frames.
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST(FrameCodecTest, RepliesAreStoredByTheirDecoding) {
    // 18 bytes is the longest reply, the one an M18 decoding needs, so every decoding below reads
    // within this buffer.
    Bytes reply(18, 0);
    const auto put = [&reply](std::initializer_list<std::pair<int, uint8_t>> bytes) {
        // The buffer is zeroed before each group of bytes so that nothing set for an earlier
        // decoding carries over.
        std::fill(reply.begin(), reply.end(), 0);
        for (auto [at, value] : bytes)
            reply[static_cast<size_t>(at)] = value;
    };
    DeviceData d;
    // Little-endian fields: bytes 2-5 18 FC FF FF give posData -1000, byte 6 gives velData 7,
    // bytes 10-13 give encData 0x80000040, bytes 14-15 give curData -2 and byte 16 gives brkData
    // 1.
    put({{0, 0xFF}, {1, 0x84}, {2, 0x18}, {3, 0xFC}, {4, 0xFF}, {5, 0xFF}, {6, 7}, {10, 0x40}, {13, 0x80}, {14, 0xFE}, {15, 0xFF}, {16, 1}});
    StoreReply(d, Decoding::M18, reply.data());
    EXPECT_EQ(d.cmdStatus, 255) << "statuses are unsigned bytes";
    EXPECT_EQ(d.sysStatus, 0x84);
    EXPECT_EQ(d.posData, -1000);
    EXPECT_EQ(d.velData, 7);
    EXPECT_EQ(d.encData, static_cast<int32_t>(0x80000040));
    EXPECT_EQ(d.curData, -2) << "bytes 14-15 FE FF";
    EXPECT_EQ(d.brkData, 1);

    // Bytes 2-3 10 27 are 0x2710, which is 10000; byte 8 is 0xC8, kept as 200 instead of -56; byte
    // 9 gives 5.
    put({{2, 0x10}, {3, 0x27}, {8, 0xC8}, {9, 0x05}});
    StoreReply(d, Decoding::RS, reply.data());
    EXPECT_EQ(d.sinOfst, 10000);
    EXPECT_EQ(d.cosPhse, 200) << "the phase byte is taken unsigned";
    EXPECT_EQ(d.sinPhse, 5);

    // Each byte is taken signed: 0xFF gives -1 and 0x80 gives -128.
    put({{2, 0xFF}, {3, 0x80}});
    StoreReply(d, Decoding::EC, reply.data());
    EXPECT_EQ(d.equData, -1);
    EXPECT_EQ(d.coeData, -128);

    // The same bytes decode two ways: I8 takes byte 2 alone, signed, as -10, and I16 takes bytes
    // 2-3 as 0x12F6.
    put({{2, 0xF6}, {3, 0x12}});
    StoreReply(d, Decoding::I8, reply.data());
    EXPECT_EQ(d.readDataI, -10);
    StoreReply(d, Decoding::I16, reply.data());
    EXPECT_EQ(d.readDataI, 0x12F6);

    put({{2, 0xCD}, {3, 0xCC}, {4, 0xCC}, {5, 0x3D}});
    StoreReply(d, Decoding::F, reply.data());
    EXPECT_EQ(d.readDataF, 0.1f);

    // Analog inputs are signed 16-bit pairs from byte 2 on: 01 00 gives 1, 00 80 gives -32768, and
    // bytes 16-17 FF 7F give 32767 for the eighth input.
    put({{2, 1}, {5, 0x80}, {16, 0xFF}, {17, 0x7F}});
    StoreReply(d, Decoding::A4, reply.data());
    EXPECT_EQ(d.anData[0], 1);
    EXPECT_EQ(d.anData[1], -32768);
    EXPECT_EQ(d.anData[7], 0) << "A4 leaves inputs 5 to 8";
    StoreReply(d, Decoding::A8, reply.data());
    EXPECT_EQ(d.anData[7], 32767);

    // A kNone reply updates only bytes 0 and 1, the two statuses; the integer read value has to
    // survive unchanged.
    const int before = d.readDataI;
    put({{0, 3}, {1, 9}, {2, 0x55}});
    StoreReply(d, Decoding::kNone, reply.data());
    EXPECT_EQ(d.cmdStatus, 3);
    EXPECT_EQ(d.sysStatus, 9);
    EXPECT_EQ(d.readDataI, before) << "statuses only";
}

}  // namespace
}  // namespace kestrin
