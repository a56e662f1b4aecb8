/*
 * Builds the device side's reserved-word table and registers it with an interpreter. Command-set
 * definition words store their set number in the session. Accessor words read or assign fields of
 * the DeviceData the interpreter's host DeviceWords holds, and array words index by the
 * interpreter's current array index. Function words go to the device built-ins. Each handler
 * reaches its state through in.Host<DeviceWords>(), so it works on whichever DeviceWords was
 * registered.
 */
#include "device/device_words.h"

#include "base/text_encoding.h"
#include "device/device_builtins.h"
#include "device/frame_tables.h"
#include "interpreter/interpreter.h"

namespace kestrin {
namespace {

DeviceData& Data(Interpreter& in) { return in.Host<DeviceWords>().data; }

// ---- command sets ----

// A definition word naming the drive command set of the sequence; it takes effect as it is loaded.
template <int kSet>
double SelectCommandSet(Interpreter& in, int32_t position) {
    // Returns its position argument as it came.
    in.Host<DeviceWords>().session.commandSet = kSet;
    return position;
}

// ---- accessors ----

// Stores the low bits of the truncated value, as the field's width requires, and reads it back.
template <typename Field>
double StoreInteger(Field& field, double value) {
    // The value passes through Interpreter::ToInt32 and uint32_t and keeps the field's low bits,
    // and the stored value is what is returned. For example, 300 into the int8_t equData gives 44,
    // and -1 stays -1.
    field = static_cast<Field>(static_cast<uint32_t>(Interpreter::ToInt32(value)));
    return field;
}

template <auto kMember>
double IntegerAccessor(Interpreter& in, int32_t assign) {
    auto& field = Data(in).*kMember;
    if (!assign) return field;
    in.NextToken();
    return StoreInteger(field, in.EvalExpression(0));
}

template <int kIndex>
double AnalogAccessor(Interpreter& in, int32_t assign) {
    auto& field = Data(in).anData[kIndex];
    if (!assign) return field;
    in.NextToken();
    return StoreInteger(field, in.EvalExpression(0));
}

double ReadDataF(Interpreter& in, int32_t assign) {
    // Unlike StoreInteger, this returns the evaluated double, not the stored float, so 0.1 returns
    // 0.1 while the field holds its float rounding.
    float& field = Data(in).readDataF;
    if (!assign) return field;
    in.NextToken();
    const double value = in.EvalExpression(0);
    field = static_cast<float>(value);
    return value;
}

template <auto kMember>
double TextAccessor(Interpreter& in, int32_t) {
    const std::string& text = Data(in).*kMember;
    // The text is cut to the prefix length Utf8PrefixWithinShiftJis gives for
    // cap::kStringResultBytes. The result goes in stringResult and the handler's value is 0.
    in.stringResult = text.substr(0, Utf8PrefixWithinShiftJis(text, cap::kStringResultBytes));
    return 0.0;
}

template <auto kMember>
double ArrayAccessor(Interpreter& in, int32_t assign) {
    // The element is chosen by currentArrayIndex, with no bound checked here.
    auto& element = (Data(in).*kMember)[static_cast<size_t>(in.currentArrayIndex)];
    if (!assign) return element;
    in.NextToken();
    return StoreInteger(element, in.EvalExpression(0));
}

template <auto kMember>
double ArrayPeek(Interpreter& in, int32_t index) {
    return (Data(in).*kMember)[static_cast<size_t>(index)];
}

// Several words share a handler: open_mot_dev, open_sns_dev and get_device_handle all use
// OpenDevice, and read_sns_stat uses ReadMotStat.
std::vector<ReservedWord> Words() {
    using D = DeviceData;
    using namespace frames;
    return {
        {"CMDQVA", kTypeDefinition, kDefCommandSet, SelectCommandSet<kQVA>},
        {"CMDQVB", kTypeDefinition, kDefCommandSet, SelectCommandSet<kQVB>},
        {"CMDQVC", kTypeDefinition, kDefCommandSet, SelectCommandSet<kQVC>},
        {"CMDQVD", kTypeDefinition, kDefCommandSet, SelectCommandSet<kQVD>},
        {"CMDQVE", kTypeDefinition, kDefCommandSet, SelectCommandSet<kQVE>},
        {"CMDQVI", kTypeDefinition, kDefCommandSet, SelectCommandSet<kQVI>},
        {"CMDSNS", kTypeDefinition, kDefCommandSet, SelectCommandSet<kSNS>},
        {"CMDSNB", kTypeDefinition, kDefCommandSet, SelectCommandSet<kSNB>},

        {"equ_data", kTypeIntScalar, 0, IntegerAccessor<&D::equData>},
        {"coe_data", kTypeIntScalar, 0, IntegerAccessor<&D::coeData>},
        {"pos_data", kTypeIntScalar, 0, IntegerAccessor<&D::posData>},
        {"vel_data", kTypeIntScalar, 0, IntegerAccessor<&D::velData>},
        {"cur_data", kTypeIntScalar, 0, IntegerAccessor<&D::curData>},
        {"enc_data", kTypeIntScalar, 0, IntegerAccessor<&D::encData>},
        {"brk_data", kTypeIntScalar, 0, IntegerAccessor<&D::brkData>},
        {"an1_data", kTypeIntScalar, 0, AnalogAccessor<0>},
        {"an2_data", kTypeIntScalar, 0, AnalogAccessor<1>},
        {"an3_data", kTypeIntScalar, 0, AnalogAccessor<2>},
        {"an4_data", kTypeIntScalar, 0, AnalogAccessor<3>},
        {"an5_data", kTypeIntScalar, 0, AnalogAccessor<4>},
        {"an6_data", kTypeIntScalar, 0, AnalogAccessor<5>},
        {"an7_data", kTypeIntScalar, 0, AnalogAccessor<6>},
        {"an8_data", kTypeIntScalar, 0, AnalogAccessor<7>},
        {"sin_ofst", kTypeIntScalar, 0, IntegerAccessor<&D::sinOfst>},
        {"cos_ofst", kTypeIntScalar, 0, IntegerAccessor<&D::cosOfst>},
        {"cos_gain", kTypeIntScalar, 0, IntegerAccessor<&D::cosGain>},
        {"cos_phse", kTypeIntScalar, 0, IntegerAccessor<&D::cosPhse>},
        {"sin_phse", kTypeIntScalar, 0, IntegerAccessor<&D::sinPhse>},
        {"cmd_status", kTypeIntScalar, 0, IntegerAccessor<&D::cmdStatus>},
        {"sys_status", kTypeIntScalar, 0, IntegerAccessor<&D::sysStatus>},
        {"read_data_i", kTypeIntScalar, 0, IntegerAccessor<&D::readDataI>},
        {"read_data_f", kTypeFloatScalar, 0, ReadDataF},
        {"device_type", kTypeText, 0, TextAccessor<&D::deviceType>},
        {"device_ver", kTypeText, 0, TextAccessor<&D::deviceVer>},
        {"trace_array", kTypeIntArray, 1024, ArrayAccessor<&D::traceArray>, ArrayPeek<&D::traceArray>},
        {"injec_array", kTypeIntArray, 256, ArrayAccessor<&D::injecArray>, ArrayPeek<&D::injecArray>},
        {"debug_array", kTypeIntArray, 602, ArrayAccessor<&D::debugArray>, ArrayPeek<&D::debugArray>},

        {"open_mot_dev", kTypeFunction, 0, OpenDevice},
        {"open_sns_dev", kTypeFunction, 0, OpenDevice},
        {"open_mot_mul", kTypeFunction, 0, OpenMotMul},
        {"close_mot_dev", kTypeFunction, 0, CloseDevice},
        {"close_sns_dev", kTypeFunction, 0, CloseDevice},
        {"close_mot_mul", kTypeFunction, 0, CloseMotMul},
        {"write_mot_cmd", kTypeFunction, 0, WriteMotCmd},
        {"read_mot_cmd", kTypeFunction, 0, ReadMotCmd},
        {"read_mot_stat", kTypeFunction, 0, ReadMotStat},
        {"write_sns_cmd", kTypeFunction, 0, WriteSnsCmd},
        {"read_sns_cmd", kTypeFunction, 0, ReadSnsCmd},
        {"read_sns_stat", kTypeFunction, 0, ReadMotStat},
        {"get_device_id", kTypeFunction, 0, GetDeviceId},
        {"get_device_type", kTypeFunction, 0, GetDeviceType},
        {"get_device_ver", kTypeFunction, 0, GetDeviceVer},
        {"get_device_handle", kTypeFunction, 0, OpenDevice},
        {"overlapped", kTypeFunction, 0, Overlapped},
    };
}

}  // namespace

void RegisterDeviceWords(Interpreter& in, DeviceWords& words) {
    // Built once, on the first call, and shared by every registration; which DeviceWords the
    // handlers use is decided by `words`, not by the table.
    static const std::vector<ReservedWord> kWords = Words();
    in.RegisterBuiltins(kWords, words);
}

}  // namespace kestrin
