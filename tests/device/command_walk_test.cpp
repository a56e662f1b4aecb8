// Every code of every command set, written and read through write_mot_cmd / read_mot_cmd against a
// simulated drive of that set: the frame the drive receives, the reply length asked for and the
// device data stored are checked against the set's tables. The expected frames and fields are laid
// out here by hand from the layout and decoding of each code, and the drive's answers from what was
// written before (its parameter store, its motion state), so that a fault in either side shows.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <map>

#include "device/frame_tables.h"
#include "sim/sim_drive.h"
#include "tests/device/drive_fixture.h"

namespace kestrin::test {
namespace {

using namespace frames;
using Bytes = std::vector<uint8_t>;

// Each set gets its own drive ID, 20 plus its code, so drives of all sets can be started together.
int DriveIdOf(int set) { return 20 + set; }

// True when `key` is among the codes that ParseCodes reads from the row's code text.
bool HasRow(const char* codes, int key) {
    for (int c : ParseCodes(codes))
        if (c == key)
            return true;
    return false;
}

// The row of the set's tables that lists `key`, or nullptr.
template <typename Row>
const Row* RowOf(const std::vector<Row>& rows, int key) {
    // Rows are searched in order and the first match wins.
    for (const Row& row : rows)
        if (HasRow(row.codes, key))
            return &row;
    return nullptr;
}

// Appends the value little-endian. Put(out, 0x1234, 2) appends 0x34, then 0x12.
void Put(Bytes& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Converts through the interpreter's own rule to int32, then keeps the two's-complement bits, so
// negative arguments frame as their low bytes.
uint32_t Int(double v) { return static_cast<uint32_t>(Interpreter::ToInt32(v)); }
// Narrows to float first, so the frame carries the 4-byte IEEE bits that a float parameter holds.
uint32_t FloatBits(double v) { return std::bit_cast<uint32_t>(static_cast<float>(v)); }

// The parameters of a write layout, as the command set description lays them out.
Bytes WriteParameters(WriteLayout layout, double a1, double a2, const DeviceData& d) {
    Bytes p;
    switch (layout) {
        case WriteLayout::W0: break;
        case WriteLayout::W1: Put(p, Int(a1), 1); break;
        case WriteLayout::W2: Put(p, Int(a1), 2); break;
        case WriteLayout::W3: Put(p, Int(a1), 4); break;
        case WriteLayout::W4: Put(p, FloatBits(a1), 4); break;
        case WriteLayout::W5: Put(p, Int(a1), 1); Put(p, FloatBits(a2), 4); break;
        case WriteLayout::W6: Put(p, Int(a1), 1); Put(p, Int(a2), 2); break;
        case WriteLayout::W7: Put(p, Int(a1), 1); Put(p, Int(a2), 1); break;
        case WriteLayout::W8: Put(p, Int(a1), 3); Put(p, Int(a2), 2); break;
        // W9 takes its parameters from the device data, not from a2. An odd a1 sends cosOfst and
        // cosGain; an even a1 sends sinOfst and both phases, one byte each.
        case WriteLayout::W9:
            Put(p, Int(a1), 1);
            if (Int(a1) & 1) {
                Put(p, static_cast<uint32_t>(d.cosOfst), 2);
                Put(p, static_cast<uint32_t>(d.cosGain), 2);
            } else {
                Put(p, static_cast<uint32_t>(d.sinOfst), 2);
                Put(p, static_cast<uint32_t>(d.cosPhse), 1);
                Put(p, static_cast<uint32_t>(d.sinPhse), 1);
            }
            break;
    }
    return p;
}

// A value the simulated drive keeps: its bits and whether they are a float.
struct Value {
    uint32_t bits = 0;
    bool isFloat = false;
    // A float value truncates toward zero as an int, so -2.5f gives -2.
    int32_t AsInt() const { return isFloat ? static_cast<int32_t>(std::trunc(std::bit_cast<float>(bits))) : static_cast<int32_t>(bits); }
    float AsFloat() const { return isFloat ? std::bit_cast<float>(bits) : static_cast<float>(static_cast<int32_t>(bits)); }
};

// What the simulated drive of one set holds after the frames sent so far (docs/simulator.md).
struct DriveModel {
    int set = 0;
    // Keyed by code key and selector. Layouts without a selector store under selector 0; W5 and W6
    // use a1's low byte and W8 its low 24 bits.
    std::map<std::pair<int, uint32_t>, Value> store;
    int32_t position = 0, velocity = 0;
    int8_t periodUnits = 10;
    int16_t sinOfst = 0, cosOfst = 0, cosGain = 0;
    uint8_t cosPhse = 0, sinPhse = 0;

    bool Motor() const { return !IsSensorSet(set); }

    void Write(int key, WriteLayout layout, double a1, double a2, const DeviceData& d) {
        const uint32_t i1 = Int(a1);
        switch (layout) {
            case WriteLayout::W0: break;
            case WriteLayout::W1: store[{key, 0}] = {i1 & 0xFF}; break;
            // Two-byte parameters are kept sign-extended, so a later 32-bit decoding sees a
            // negative number.
            case WriteLayout::W2: store[{key, 0}] = {static_cast<uint32_t>(static_cast<int16_t>(i1))}; break;
            case WriteLayout::W3: store[{key, 0}] = {i1}; break;
            case WriteLayout::W4: store[{key, 0}] = {FloatBits(a1), true}; break;
            case WriteLayout::W5: store[{key, i1 & 0xFF}] = {FloatBits(a2), true}; break;
            case WriteLayout::W6: store[{key, i1 & 0xFF}] = {static_cast<uint32_t>(static_cast<int16_t>(Int(a2)))}; break;
            // W7 packs a1's byte into bits 0–7 and a2's byte into bits 8–15, which decoding EC
            // later splits back.
            case WriteLayout::W7: store[{key, 0}] = {(i1 & 0xFF) | (Int(a2) & 0xFF) << 8}; break;
            case WriteLayout::W8: store[{key, i1 & 0xFFFFFF}] = {static_cast<uint32_t>(static_cast<int16_t>(Int(a2)))}; break;
            case WriteLayout::W9:
                if (i1 & 1) {
                    cosOfst = d.cosOfst;
                    cosGain = d.cosGain;
                } else {
                    sinOfst = d.sinOfst;
                    cosPhse = static_cast<uint8_t>(d.cosPhse);
                    sinPhse = static_cast<uint8_t>(d.sinPhse);
                }
                break;
        }
        // Only motor sets carry motion state. Codes 0B, 0D and 0C set position, velocity and
        // period even when a store entry was written as well.
        if (!Motor())
            return;
        if (key == 0x0B)
            position = static_cast<int32_t>(i1);
        if (key == 0x0D)
            velocity = static_cast<int16_t>(i1);
        if (key == 0x0C)
            periodUnits = static_cast<int8_t>(i1);
    }

    Value Read(int key, uint32_t selector) const {
        // On a motor drive a read of 0C returns the period sign-extended, and 1F always reports 0.
        if (Motor() && key == 0x0C)
            return {static_cast<uint32_t>(static_cast<int32_t>(periodUnits))};
        if (Motor() && key == 0x1F)
            return {0};  // idle
        const auto it = store.find({key, selector});
        // A value never written reads back as integer 0.
        return it == store.end() ? Value{} : it->second;
    }

    // The fields a reply of `decoding` stores, from this drive's state and `value`.
    void Expect(Decoding decoding, const Value& value, DeviceData& d) const {
        // Fixed analog readings that the simulated drive reports for A4 (first four) and A8 (all
        // eight).
        static constexpr int16_t kAnalog[8] = {1, -2, 300, -400, 5000, -6000, 32767, -32768};
        // Every reply leaves command status 0 and system status 4.
        d.cmdStatus = 0;
        d.sysStatus = 4;
        switch (decoding) {
            case Decoding::kNone: break;
            case Decoding::F: d.readDataF = value.AsFloat(); break;
            case Decoding::I32: d.readDataI = value.AsInt(); break;
            case Decoding::I16: d.readDataI = static_cast<int16_t>(value.AsInt()); break;
            case Decoding::I8: d.readDataI = static_cast<int8_t>(value.AsInt()); break;
            case Decoding::EC:
                d.equData = static_cast<int8_t>(value.bits);
                d.coeData = static_cast<int8_t>(value.bits >> 8);
                break;
            // M18 adds the encoder and brake fields, then falls through to the M12 fields.
            case Decoding::M18:
                d.encData = position;
                d.brkData = 0;
                [[fallthrough]];
            case Decoding::M12:
                d.posData = position;
                d.velData = velocity;
                // Integer division truncates. A velocity of 40 gives -20, and a velocity of -3
                // gives 1.
                d.curData = static_cast<int16_t>(-velocity / 2);
                break;
            case Decoding::RS:
                d.sinOfst = sinOfst;
                d.cosOfst = cosOfst;
                d.cosGain = cosGain;
                d.cosPhse = cosPhse;
                d.sinPhse = sinPhse;
                break;
            case Decoding::A8:
                for (int k = 4; k < 8; ++k)
                    d.anData[static_cast<size_t>(k)] = kAnalog[k];
                [[fallthrough]];
            case Decoding::A4:
                for (int k = 0; k < 4; ++k)
                    d.anData[static_cast<size_t>(k)] = kAnalog[k];
                break;
        }
    }
};

class CommandWalkTest : public DriveFixture {
protected:
    // One ideal-firmware drive is started for every command set name, each at its own ID.
    void SetUp() override {
        DriveFixture::SetUp();
        std::vector<std::string> specs;
        for (const CommandSetName& set : CommandSetNames())
            specs.push_back("id=" + std::to_string(DriveIdOf(set.code)) + ",set=" + set.name + ",firmware=ideal");
        StartDrives(specs);
    }

    // Writes and reads `code` in the set of `table`; checks frames, results and the device data.
    void Walk(const SetTable& table, int set, int32_t code, DriveModel& drive) {
        const int id = DriveIdOf(set);
        // a1 is negative and fractional, and it differs per code, so the integer conversion, the
        // byte truncation and any mixing of codes would show in the frames.
        const double a1 = -(0x123456 + (code & 0xFF) * 0x101) - 0.75;
        const double a2 = 3000.25 + (code & 0xFF);
        const int key = code & table.codeKey;
        // A motor frame keeps 7 bits of the code and a sensor frame 6. Code 0xC1 in a sensor set
        // goes out as 0x01, and driveKey is the key the drive files it under.
        const auto frameByte = static_cast<uint8_t>(code & (IsSensorSet(set) ? 0x3F : 0x7F));
        const int driveKey = frameByte & table.codeKey;  // what the drive takes the code for
        // Sets QVA, QVB and QVC ask for 18-byte monitor replies; the other motor sets ask for 12.
        const bool threeQv = set == kQVA || set == kQVB || set == kQVC;
        DeviceData& data = data_;

        // The write.
        DeviceData expected = data;
        const WriteRow* row = RowOf(table.writes, key);
        double result = -1;
        std::vector<std::string> frames;
        // A reserved write returns 0 and sends nothing. A code with no write row returns -1, also
        // without a frame.
        if (HasRow(table.reservedWrites, key)) {
            result = 0;
        } else if (row) {
            Bytes frame{frameByte};
            const Bytes params = WriteParameters(row->layout, a1, a2, data);
            frame.insert(frame.end(), params.begin(), params.end());
            frames.push_back(drivesim::FrameLog::FormatLine(id, frame));
            drive.Write(driveKey, row->layout, a1, a2, data);
            drive.Expect(row->monitor, {}, expected);
            // The write's result is 2 when no monitor decoding follows, otherwise 18 or 12 by set.
            result = row->monitor == Decoding::kNone ? 2 : threeQv ? 18 : 12;
        }
        EXPECT_EQ(Write({double(id), double(code), a1, a2}, IsSensorSet(set)), result) << "write";
        EXPECT_EQ(NewFrames(), frames) << "write";
        EXPECT_EQ(Describe(data), Describe(expected)) << "write";

        // The read of the same code with the same a1.
        expected = data;
        frames.clear();
        const DecodingRow* decoding = RowOf(table.decodings, key);
        const Decoding dec = decoding ? decoding->decoding : Decoding::kNone;
        if (HasRow(table.reservedReads, key)) {
            result = 0;
        } else {
            const ReadLayoutRow* layout = RowOf(table.readLayouts, code & table.readLayoutKey);
            const ReadLayout r = layout ? layout->layout : ReadLayout::R0;
            // The read frame is the write's code byte with bit 0x80 set.
            Bytes frame{static_cast<uint8_t>(frameByte | 0x80)};
            // Layout R1 sends a1's low byte and R2 its low three bytes; R0 sends no parameter.
            const uint32_t param = r == ReadLayout::R1 ? Int(a1) & 0xFF : r == ReadLayout::R2 ? Int(a1) & 0xFFFFFF : 0;
            Put(frame, param, r == ReadLayout::R1 ? 1 : r == ReadLayout::R2 ? 3 : 0);
            frames.push_back(drivesim::FrameLog::FormatLine(id, frame));
            // The drive answers from what was written under driveKey. The parameter selects a
            // stored entry only when that code's write layout has a selector (W5, W6, W8) or the
            // code has no write row.
            const WriteRow* written = HasRow(table.reservedWrites, driveKey) ? nullptr : RowOf(table.writes, driveKey);
            const bool selects = !written || written->layout == WriteLayout::W5 || written->layout == WriteLayout::W6 ||
                                 written->layout == WriteLayout::W8;
            if (dec != Decoding::kNone)
                drive.Expect(dec, drive.Read(driveKey, selects ? param : 0), expected);
            // A read with no decoding still sends its frame but returns -1. Otherwise the result
            // is 18 for QVA–QVC and sensor sets, and 12 for the rest.
            result = dec == Decoding::kNone ? -1 : (threeQv || IsSensorSet(set)) ? 18 : 12;
        }
        EXPECT_EQ(Read({double(id), double(code), a1}, IsSensorSet(set)), result) << "read";
        EXPECT_EQ(NewFrames(), frames) << "read";
        EXPECT_EQ(Describe(data), Describe(expected)) << "read";
    }
};

TEST_F(CommandWalkTest, EveryCodeOfEverySetIsFramedRepliedAndStoredAsItsTablesSay) {
    // Resolver values that layout W9 sends (QVD code 0x39).
    data_.sinOfst = -300;
    data_.cosOfst = 1234;
    data_.cosGain = -5;
    data_.cosPhse = 0x1C8;
    data_.sinPhse = 7;
    // Codes past 0x7F check masking: 0x8B frames as 0x0B in a motor set, and -1 frames as 0x7F in
    // a motor set and 0x3F in a sensor set.
    const std::vector<int32_t> beyond{0x8B, 0xC1, 0x1A5, 0xF9, -1};
    for (const SetTable& table : SetTables()) {
        for (int set : table.sets) {
            session_.commandSet = set;
            // A fresh model per set. Codes are walked in order, so values written earlier feed
            // later reads, and the model must see exactly the frames the drive saw.
            DriveModel drive;
            drive.set = set;
            for (int32_t code = 0; code < 0x80; ++code) {
                SCOPED_TRACE(testing::Message() << "set " << set << " code 0x" << std::hex << code);
                Walk(table, set, code, drive);
            }
            for (int32_t code : beyond) {
                SCOPED_TRACE(testing::Message() << "set " << set << " code " << code);
                Walk(table, set, code, drive);
            }
        }
    }
}

}  // namespace
}  // namespace kestrin::test
