/*
 * Turns a write or read plan plus a built-in's numeric arguments into a command frame, and spreads
 * a drive's reply back into the device data. Both directions walk the Slot spans from the frame
 * tables. Each slot gives a field, a byte offset, a width and a kind, and the code here only
 * converts between doubles, 32-bit patterns and device data fields. For W9 the slot list itself
 * depends on bit 0 of a1, so a1 is converted before the list is chosen.
 */
#include "device/frame_codec.h"

#include <bit>

#include "interpreter/interpreter.h"

namespace kestrin {

using frames::Field;
using frames::Kind;
using frames::Slot;

namespace {

// The resolver values that layout W9 sends.
int32_t DataValue(const DeviceData& data, Field field) {
    // Besides a1 and a2, only the five resolver fields appear in a write layout, so every other
    // field reads as 0.
    switch (field) {
        case Field::kSinOfst: return data.sinOfst;
        case Field::kCosOfst: return data.cosOfst;
        case Field::kCosGain: return data.cosGain;
        case Field::kCosPhse: return data.cosPhse;
        case Field::kSinPhse: return data.sinPhse;
        default: return 0;
    }
}

// Float slots carry the single-precision bit pattern. Other slots carry Interpreter::ToInt32's
// result as a two's-complement pattern, which PutLittleEndian cuts to the slot width, so -2 in a
// 2-byte slot goes out as FE FF.
uint32_t ArgumentBits(const Slot& slot, double value) {
    if (slot.kind == Kind::kFloat)
        return std::bit_cast<uint32_t>(static_cast<float>(value));
    return static_cast<uint32_t>(Interpreter::ToInt32(value));
}

template <typename Field>
void Assign(Field& field, uint32_t bits) {
    // Going through int32_t first lets a sign-extended pattern such as 0xFFFFFFFE arrive as -2 in
    // a signed field.
    field = static_cast<Field>(static_cast<int32_t>(bits));
}

void StoreField(DeviceData& d, Field field, uint32_t bits) {
    switch (field) {
        case Field::kCmdStatus: Assign(d.cmdStatus, bits); break;
        case Field::kSysStatus: Assign(d.sysStatus, bits); break;
        case Field::kPos: Assign(d.posData, bits); break;
        case Field::kVel: Assign(d.velData, bits); break;
        case Field::kEnc: Assign(d.encData, bits); break;
        case Field::kCur: Assign(d.curData, bits); break;
        case Field::kBrk: Assign(d.brkData, bits); break;
        case Field::kReadI: Assign(d.readDataI, bits); break;
        case Field::kReadF: d.readDataF = std::bit_cast<float>(bits); break;
        case Field::kEqu: Assign(d.equData, bits); break;
        case Field::kCoe: Assign(d.coeData, bits); break;
        case Field::kSinOfst: Assign(d.sinOfst, bits); break;
        case Field::kCosOfst: Assign(d.cosOfst, bits); break;
        case Field::kCosGain: Assign(d.cosGain, bits); break;
        case Field::kCosPhse: Assign(d.cosPhse, bits); break;
        case Field::kSinPhse: Assign(d.sinPhse, bits); break;
        // Argument slots never occur in a reply decoding, so nothing is stored for them.
        case Field::kA1:
        case Field::kA2: break;
        // Only kAn1 to kAn8 remain here, and they are consecutive in the enum, so kAn3 maps to
        // anData[2].
        default: Assign(d.anData[static_cast<size_t>(static_cast<int>(field) - static_cast<int>(Field::kAn1))], bits); break;
    }
}

}  // namespace

int BuildWriteFrame(const frames::WritePlan& plan, double a1, double a2, const DeviceData& data, CommandFrame& frame) {
    // Clearing first leaves every byte past the layout's last slot at zero.
    frame = {};
    frame[0] = plan.byte0;
    // This conversion must come before the slot list, because W9 picks its cosine or sine group by
    // bit 0 of a1.
    const auto a1Bits = static_cast<uint32_t>(Interpreter::ToInt32(a1));
    for (const Slot& slot : frames::WriteParameters(plan.layout, a1Bits)) {
        const uint32_t bits = slot.field == Field::kA1   ? ArgumentBits(slot, a1)
                              : slot.field == Field::kA2 ? ArgumentBits(slot, a2)
                                                         : static_cast<uint32_t>(DataValue(data, slot.field));
        frames::PutLittleEndian(&frame[slot.offset], slot.width, bits);
    }
    // The length is the end of the furthest slot; W8's second argument ends at offset 4 plus width
    // 2, giving 6.
    return frames::FrameLength(plan.layout);
}

int BuildReadFrame(const frames::ReadPlan& plan, double a1, CommandFrame& frame) {
    frame = {};
    frame[0] = plan.byte0;
    for (const Slot& slot : frames::ReadParameters(plan.layout))
        frames::PutLittleEndian(&frame[slot.offset], slot.width, ArgumentBits(slot, a1));
    return frames::FrameLength(plan.layout);
}

void StoreFields(DeviceData& data, std::span<const Slot> slots, const uint8_t* reply) {
    for (const Slot& slot : slots)
        StoreField(data, slot.field, frames::GetLittleEndian(reply + slot.offset, slot.width, slot.kind));
}

// The reply must hold at least ReplyBytesNeeded(decoding) bytes, since every slot is read at its
// offset without a bound check.
void StoreReply(DeviceData& data, frames::Decoding decoding, const uint8_t* reply) {
    StoreFields(data, frames::StatusFields(), reply);
    StoreFields(data, frames::ReplyFields(decoding), reply);
}

}  // namespace kestrin
