#include "device/device_builtins.h"

#include <array>

#include "base/text_encoding.h"
#include "device/device_list.h"
#include "device/device_words.h"
#include "device/frame_codec.h"
#include "device/pipe_transfer.h"
#include "device/protocol.h"
#include "interpreter/interpreter.h"

namespace kestrin {

using frames::Verdict;

namespace {

constexpr size_t kDeviceTextBytes = 255;

DeviceWords& Host(Interpreter& in) { return in.Host<DeviceWords>(); }
DriveSession& Session(Interpreter& in) { return Host(in).session; }

int ToInt(double value) { return Interpreter::ToInt32(value); }

// Sends a frame to the claimed drive and reads `replyBytes` into the reply buffer: the bytes read,
// or -1 when a transfer failed.
int Transact(Interpreter& in, const DriveClaim& drive, const CommandFrame& frame, int length, int replyBytes) {
    DriveSession& session = Session(in);
    const PipeRoles roles = PipeRolesOf(session.commandSet);
    if (TransferOut(drive.Pipe(0, roles.command), frame.data(), static_cast<uint32_t>(length), &session.abortWaits) < 0)
        return -1;
    return TransferIn(drive.Pipe(0, kReplyPipe), Host(in).replyBuffer.data(), static_cast<uint32_t>(replyBytes),
                      &session.abortWaits);
}

// A command of write_mot_cmd or read_mot_cmd, ready to send once its code has been judged.
struct Command {
    Verdict verdict = Verdict::kRefused;
    bool read = false;
    CommandFrame frame{};
    int length = 0;
    int replyBytes = 0;
    frames::Decoding decoding = frames::Decoding::kNone;  // of the reply (a write's monitor decoding)
};

// Evaluates the code and, when the code is sent, the arguments the frame needs (a write always
// evaluates a1 and a2, a read a1).
Command Prepare(Interpreter& in, ArgumentSource& args, bool read) {
    Command c;
    c.read = read;
    const int code = ToInt(args.Next());
    if (read) {
        const frames::ReadPlan plan = frames::PlanRead(Session(in).commandSet, code);
        c.verdict = plan.verdict;
        if (c.verdict == Verdict::kSend)
            c.length = BuildReadFrame(plan, args.Next(), c.frame);
        c.replyBytes = plan.replyBytes;
        c.decoding = plan.decoding;
        return c;
    }
    const frames::WritePlan plan = frames::PlanWrite(Session(in).commandSet, code);
    c.verdict = plan.verdict;
    if (c.verdict == Verdict::kSend) {
        const double a1 = args.Next();
        const double a2 = args.Next();
        c.length = BuildWriteFrame(plan, a1, a2, Host(in).data, c.frame);
    }
    c.replyBytes = plan.replyBytes;
    c.decoding = plan.monitor;
    return c;
}

// The result of a code that is not sent: 0 for the fixed commands' codes, else -1.
double NotSent(const Command& c) { return c.verdict == Verdict::kReserved ? 0 : -1; }

// The broadcast to every open channel (command sets QVE and QVI).
double Broadcast(Interpreter& in, ArgumentSource& args, bool read) {
    const Command c = Prepare(in, args, read);
    if (c.verdict != Verdict::kSend)
        return NotSent(c);
    Channels& channels = Host(in).channels;
    const auto post = [&in](std::string_view line) { in.Post(line); };
    if (!read)
        return channels.WriteCommand(c.frame.data(), c.length, c.decoding != frames::Decoding::kNone, Host(in).data, post);
    ChannelReply reply{};
    const int written = channels.ReadCommand(c.frame.data(), c.length, reply, Host(in).data, post);
    if (c.decoding == frames::Decoding::kNone)
        return -1;
    StoreReply(Host(in).data, c.decoding, reply.data());
    return written;
}

// write_mot_cmd, read_mot_cmd and the sensor words.
double DeviceCommand(Interpreter& in, ArgumentSource& args, bool sensor, bool read) {
    const int deviceId = ToInt(args.Next());
    if (deviceId == -1 || (sensor && !frames::IsSensorSet(Session(in).commandSet)))
        return -1;
    if (frames::IsChannelSet(Session(in).commandSet) && Host(in).channels.AnyOpen())
        return Broadcast(in, args, read);
    DriveClaim drive(Session(in).devices, deviceId);
    if (!drive.Claimed())
        return -1;
    const Command c = Prepare(in, args, read);
    if (c.verdict != Verdict::kSend)
        return NotSent(c);
    const int got = Transact(in, drive, c.frame, c.length, c.replyBytes);
    if (got < 0 || (read && c.decoding == frames::Decoding::kNone))
        return -1;
    StoreReply(Host(in).data, c.decoding, Host(in).replyBuffer.data());
    return got;
}

// Evaluates the device ID and hands the claimed drive to `work`: -1 for a device ID of -1 or a drive
// that cannot be claimed.
template <typename Work>
double WithClaimedDrive(DeviceList& devices, ArgumentSource& args, Work work) {
    const int deviceId = ToInt(args.Next());
    if (deviceId == -1)
        return -1;
    DriveClaim drive(devices, deviceId);
    return drive.Claimed() ? work(drive) : -1;
}

template <double (*kWork)(Interpreter&, ArgumentSource&, bool), bool kFlag>
double Handler(Interpreter& in, int32_t) {
    SequenceArguments args(in);
    return kWork(in, args, kFlag);
}

}  // namespace

SequenceArguments::SequenceArguments(Interpreter& in) : in_(in) { in_.NextToken(); }

double SequenceArguments::Next() {
    const double value = in_.EvalExpression(1);
    in_.NextToken();
    closed_ = in_.currentTokenType == kTypeOperator && in_.currentTokenCode == kOpCloseParen;
    return value;
}

// Steps over the tokens of the arguments not taken, without running them, up to the closing
// parenthesis of the call (never past the statement's end).
SequenceArguments::~SequenceArguments() {
    if (closed_)
        return;
    int depth = 0;
    for (int offset = 1; const WordEntry* e = in_.TokenAt(offset); ++offset) {
        if (e->type == kTypeStatement && e->code == kStSemicolon)
            return;
        if (e->type != kTypeOperator || (e->code != kOpOpenParen && e->code != kOpCloseParen))
            continue;
        if (e->code == kOpOpenParen) {
            ++depth;
        } else if (depth-- == 0) {
            in_.tokenIndex += offset;
            in_.currentTokenType = e->type;
            in_.currentTokenCode = e->code;
            return;
        }
    }
}

double WriteDeviceCommand(Interpreter& in, ArgumentSource& args, bool sensor) {
    return DeviceCommand(in, args, sensor, false);
}

double ReadDeviceCommand(Interpreter& in, ArgumentSource& args, bool sensor) {
    return DeviceCommand(in, args, sensor, true);
}

double ReadDeviceStatus(Interpreter& in, ArgumentSource& args) {
    DriveSession& session = Session(in);
    return WithClaimedDrive(session.devices, args, [&](const DriveClaim& drive) -> double {
        const VELDRIX_HANDLE pipe = drive.Pipe(0, PipeRolesOf(session.commandSet).status);
        const bool second = ToInt(args.Next()) != 0;
        StatusWord word{};
        const int got = TransferIn(pipe, word.data(), 4, &session.abortWaits);
        if (got < 0)
            return -1;
        StoreFields(Host(in).data, frames::StatusFields(), word.data() + (second ? 2 : 0));
        return got;
    });
}

double GetDeviceText(Interpreter& in, ArgumentSource& args, bool version) {
    const DeviceList& list = Session(in).devices;
    return WithClaimedDrive(Session(in).devices, args, [&](const DriveClaim& drive) {
        std::string text = (version ? list.GetClaimedDeviceVersion(drive.Number()) : list.GetClaimedDeviceType(drive.Number()))
                               .value_or(std::string());
        text.resize(Utf8PrefixWithinShiftJis(text, kDeviceTextBytes));
        (version ? Host(in).data.deviceVer : Host(in).data.deviceType) = text;
        return static_cast<double>(ShiftJisLength(text));
    });
}

// A drive plugged in again since the list was built is listed anew, so that opening it gets it back.
double OpenDevice(Interpreter& in, int32_t) {
    const int deviceId = ToInt(SequenceArguments(in).Next());
    Session(in).devices.TakeArrivals();
    return deviceId;
}

double CloseDevice(Interpreter& in, int32_t) {
    SequenceArguments(in).Next();
    return 0;
}

double GetDeviceId(Interpreter& in, int32_t) { return ToInt(SequenceArguments(in).Next()); }

double GetDeviceType(Interpreter& in, int32_t) {
    SequenceArguments args(in);
    return GetDeviceText(in, args, false);
}

double GetDeviceVer(Interpreter& in, int32_t) {
    SequenceArguments args(in);
    return GetDeviceText(in, args, true);
}

double WriteMotCmd(Interpreter& in, int32_t arg) { return Handler<WriteDeviceCommand, false>(in, arg); }
double ReadMotCmd(Interpreter& in, int32_t arg) { return Handler<ReadDeviceCommand, false>(in, arg); }
double WriteSnsCmd(Interpreter& in, int32_t arg) { return Handler<WriteDeviceCommand, true>(in, arg); }
double ReadSnsCmd(Interpreter& in, int32_t arg) { return Handler<ReadDeviceCommand, true>(in, arg); }

double ReadMotStat(Interpreter& in, int32_t) {
    SequenceArguments args(in);
    return ReadDeviceStatus(in, args);
}

double OpenMotMul(Interpreter& in, int32_t) {
    const int deviceId = ToInt(SequenceArguments(in).Next());
    return Host(in).channels.Open(deviceId);
}

double CloseMotMul(Interpreter& in, int32_t) {
    const int channel = ToInt(SequenceArguments(in).Next());
    return Host(in).channels.Close(channel);
}

double Overlapped(Interpreter& in, int32_t) {
    const int mode = ToInt(SequenceArguments(in).Next());
    Host(in).channels.SetOverlappedMode(mode);
    return mode;
}

}  // namespace kestrin
