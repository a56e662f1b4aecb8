#pragma once
// The device built-ins of the sequence language: open and close words, write_mot_cmd / read_mot_cmd
// and their sensor twins, status words, type and version texts, channels and the overlapped mode.
// Each handler follows the interpreter's convention; the work is done by functions that take their
// arguments from an ArgumentSource, one at a time and only when needed (a device ID of -1 ends a
// call before the other arguments are evaluated), so that the tests can drive them directly.
#include <cstdint>

namespace kestrin {

class Interpreter;

class ArgumentSource {
public:
    virtual ~ArgumentSource() = default;
    // The next argument's value.
    virtual double Next() = 0;
};

// The arguments of the built-in whose name token is current: steps over the opening parenthesis,
// then evaluates one argument per Next() and steps over the comma or parenthesis behind it. A call
// that ends before its last argument leaves the rest unevaluated: on destruction the current token
// moves onto the closing parenthesis, so that the expression around the call goes on behind it.
class SequenceArguments : public ArgumentSource {
public:
    explicit SequenceArguments(Interpreter& in);
    ~SequenceArguments() override;
    SequenceArguments(const SequenceArguments&) = delete;
    SequenceArguments& operator=(const SequenceArguments&) = delete;
    double Next() override;
    // The closing parenthesis follows the arguments taken: the call gives no more.
    bool AtEnd() const { return closed_; }

private:
    Interpreter& in_;
    bool closed_ = false;  // the closing parenthesis is the current token
};

// write_mot_cmd (sensor false) and write_sns_cmd: device ID, code, a1, a2. Reply bytes read; 0 for
// the codes of the fixed commands in the motor sets; -1 for a device ID of -1, a drive that cannot
// be claimed, a refused code, a failed transfer, or a sensor word outside the sensor sets.
[[nodiscard]] double WriteDeviceCommand(Interpreter& in, ArgumentSource& args, bool sensor);
// read_mot_cmd and read_sns_cmd: device ID, code, a1. As the writes; -1 also for a code without a
// decoding (after its traffic).
[[nodiscard]] double ReadDeviceCommand(Interpreter& in, ArgumentSource& args, bool sensor);
// read_mot_stat / read_sns_stat: device ID, pair. Status bytes read; -1.
[[nodiscard]] double ReadDeviceStatus(Interpreter& in, ArgumentSource& args);
// get_device_type (version false) / get_device_ver: device ID. The text's length in bytes; -1.
[[nodiscard]] double GetDeviceText(Interpreter& in, ArgumentSource& args, bool version);

// The handlers of the reserved-word table.
double OpenDevice(Interpreter& in, int32_t);      // open_mot_dev, open_sns_dev, get_device_handle
double CloseDevice(Interpreter& in, int32_t);     // close_mot_dev, close_sns_dev
double GetDeviceId(Interpreter& in, int32_t);
double GetDeviceType(Interpreter& in, int32_t);
double GetDeviceVer(Interpreter& in, int32_t);
double WriteMotCmd(Interpreter& in, int32_t);
double ReadMotCmd(Interpreter& in, int32_t);
double WriteSnsCmd(Interpreter& in, int32_t);
double ReadSnsCmd(Interpreter& in, int32_t);
double ReadMotStat(Interpreter& in, int32_t);     // read_mot_stat, read_sns_stat
double OpenMotMul(Interpreter& in, int32_t);
double CloseMotMul(Interpreter& in, int32_t);
double Overlapped(Interpreter& in, int32_t);

}  // namespace kestrin
