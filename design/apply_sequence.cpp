/*
 * Builds the text of a sequence-language program that writes a PID design and the filter stages
 * into one drive through two parameter codes, then reads each value back. MakeApplySequence first
 * rejects an unusable target or an unstable stage. It then assembles the header, the stage lines,
 * the PID lines, the summary and the two subroutines through SequenceText, which only appends
 * lines. A target qualifies only when the frame tables let its command set write and read both
 * codes with the expected layouts and decodings. The generated program counts every failed write,
 * failed read-back and mismatch in bad, then prints one summary.
 */
#include "design/apply_sequence.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "device/frame_tables.h"

namespace kestrin {
namespace {

constexpr int kGainTableCode = 0x01;
constexpr int kStageKindCode = 0x02;
constexpr int kFirstStageSlot = 8;  // gain-table slot of stage 0's ωn
constexpr int kStageFields = 3;     // ωn, Zn1, Zn2
constexpr int kKindOff = 0, kKindNotch = 1, kKindLowPass = 2;
// A number literal of the language is at most this many characters and has no exponent.
constexpr int kMaxLiteralChars = 20;

std::string Format(const char* format, auto... args) {
    char text[160];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// A value as a literal of the sequence language: nine significant digits, in plain decimals.
std::string Literal(double v) {
    // %.9g switches to exponent form for very small or large values. The check below replaces that
    // form with plain decimals.
    std::string text = Format("%.9g", v);
    if (text.find('e') == std::string::npos) return text;
    // Asks for about nine significant digits after the leading zeros. For 1.5e-7, floor(log10) is
    // -7, giving 15 decimals, and the cap is 17.
    const int decimals = std::min(kMaxLiteralChars - 3, 8 - static_cast<int>(std::floor(std::log10(std::abs(v)))));
    text = Format("%.*f", decimals, v);
    while (text.back() == '0') text.pop_back();
    return text;
}

// The set can write and read back the gain table and the stage kinds with the layouts above.
bool CarriesGainTable(int set) {
    using namespace frames;
    const WritePlan gains = PlanWrite(set, kGainTableCode), kinds = PlanWrite(set, kStageKindCode);
    const ReadPlan gainsBack = PlanRead(set, kGainTableCode), kindsBack = PlanRead(set, kStageKindCode);
    // Every one of the four plans must be kSend with its exact layout or decoding. A set matching
    // any but not all fails.
    return gains.verdict == Verdict::kSend && gains.layout == WriteLayout::W5 && kinds.verdict == Verdict::kSend &&
           kinds.layout == WriteLayout::W6 && gainsBack.verdict == Verdict::kSend &&
           gainsBack.decoding == Decoding::F && kindsBack.verdict == Verdict::kSend &&
           kindsBack.decoding == Decoding::I16;
}

// One sequence line per entry; comments first.
class SequenceText {
public:
    void Line(const std::string& line) { text_ += line + "\n"; }
    // Each gain becomes three lines: set n, set v, then gosub put_gain.
    void Gain(int slot, double value) {
        Line(Format("n = %d;", slot));
        Line("v = " + Literal(value) + ";");
        Line("gosub put_gain;");
    }
    void Kind(int stage, int kind) {
        Line(Format("n = %d;", stage));
        Line(Format("k = %d;", kind));
        Line("gosub put_kind;");
    }
    std::string Take() { return std::move(text_); }

private:
    std::string text_;
};

void Header(SequenceText& s, const ApplyTarget& t, std::string_view origin) {
    s.Line("// " + std::string(origin));
    s.Line(Format("// Loads P, I, D and the filter stages into the drive with device ID %d through the", t.deviceId));
    s.Line("// parameter codes of command set " + t.commandSet + ", and reads every value back:");
    s.Line("//   &01 slot, float: 0 P, 1 I, 2 D; 8 + 3 s + f for stage s (0 to 7), field f:");
    s.Line("//       0 wn (Hz), 1 Zn1 (notch depth or low-pass damping), 2 Zn2 (notch width)");
    s.Line("//   &02 stage s, 16-bit: 0 off, 1 notch, 2 low-pass");
    s.Line("// Stage s is line s + 1 of param.txt and of iir.txt. Each value takes effect as it is written.");
    s.Line("CMD" + t.commandSet + ";");
    s.Line("start;");
    // Declares the variables the subroutines share: n, k and v carry arguments, r holds results,
    // bad counts failures.
    for (const char* decl : {"int id;", "int n;", "int k;", "int r;", "int bad;", "float v;"}) s.Line(decl);
    s.Line(Format("id = %d;", t.deviceId));
    s.Line("bad = 0;");
}

void StageLines(SequenceText& s, const FilterSet& stages) {
    for (int k = 0; k < kFilterSlots; ++k) {
        // Every slot up to kFilterSlots gets a kind line. Slots past Count, or not applied, are
        // written as off rather than skipped.
        const bool on = k < stages.Count() && stages.Slot(k).applied;
        if (!on) {
            s.Line(Format("// stage %d: off", k + 1));
            s.Kind(k, kKindOff);
            continue;
        }
        const FilterStage& st = stages.Slot(k);
        // Stage k's fields start at slot 8 + 3k; for example, stage 2's Zn2 is 8 + 6 + 2 = 16.
        const int first = kFirstStageSlot + kStageFields * k;
        s.Line(Format("// stage %d: %s", k + 1, DescribeStage(st).c_str()));
        // A notch writes three fields. A low-pass writes only ωn and Zn, leaving its third slot
        // unwritten. In both cases the kind comes after that stage's fields.
        if (st.type == FilterType::Notch) {
            s.Gain(first, st.notchOmega);
            s.Gain(first + 1, st.notchZn1);
            s.Gain(first + 2, st.notchZn2);
            s.Kind(k, kKindNotch);
        } else {
            s.Gain(first, st.lowPassOmega);
            s.Gain(first + 1, st.lowPassZn);
            s.Kind(k, kKindLowPass);
        }
    }
}

void PidLines(SequenceText& s, const PidDesignValues& v) {
    s.Line(Format("// PID: P %g, I %g, D %g", v.p, v.i, v.d));
    // PID values are written after all the stages.
    s.Gain(0, v.p);
    s.Gain(1, v.i);
    s.Gain(2, v.d);
}

void Summary(SequenceText& s) {
    s.Line("if (bad == 0);");
    s.Line("print(\"drive \", id, \": every value written and read back\");");
    s.Line("else;");
    s.Line("print(\"drive \", id, \": \", bad, \" value(s) failed\");");
    s.Line("endif;");
    s.Line("end;");
}

// Writes code &01 slot n with v or &02 stage n with k, reads it back and counts a failure in bad.
void Subroutine(SequenceText& s, const char* name, const char* code, const char* value, const char* readBack) {
    s.Line(Format("sub %s;", name));
    // A negative r counts as a failure. Only a successful write is read back, and only a
    // successful read is compared with the value.
    s.Line(Format("r = write_mot_cmd(id, %s, n, %s);", code, value));
    s.Line("if (r < 0);");
    s.Line(Format("print(\"not written: %s \", n);", code));
    s.Line("bad = bad + 1;");
    s.Line("else;");
    s.Line(Format("r = read_mot_cmd(id, %s, n);", code));
    s.Line("if (r < 0);");
    s.Line(Format("print(\"not read back: %s \", n);", code));
    s.Line("bad = bad + 1;");
    s.Line("else;");
    s.Line(Format("if (%s != %s);", readBack, value));
    s.Line(Format("print(\"%s \", n, \" reads \", %s, \" not \", %s);", code, readBack, value));
    s.Line("bad = bad + 1;");
    s.Line("endif;");
    s.Line("endif;");
    s.Line("endif;");
    s.Line("endsub;");
}

}  // namespace

std::string UnstableStageProblem(const FilterSet& stages) {
    // Only the first unstable stage is named in the message.
    const std::vector<int> unstable = stages.UnstableStages(true);
    if (unstable.empty()) return {};
    const int k = unstable.front();
    const FilterStage& stage = stages.Slot(k);
    return Format("stage %d (", k + 1) + DescribeStage(stage) + "): " + kUnstableStageWarning +
           Format(" (a pole at |z| = %.4g, on or outside the unit circle); no sequence loads it into a drive",
                  PoleRadius(stage.biquad));
}

std::string ApplyTargetProblem(const ApplyTarget& t) {
    if (t.deviceId < 0 || t.deviceId > 255) return Format("device ID %d outside 0 to 255", t.deviceId);
    const int set = frames::CommandSetByName(t.commandSet);
    // A negative result means no command set has that name.
    if (set < 0) return "no command set is called \"" + t.commandSet + "\"";
    if (!CarriesGainTable(set)) return "command set " + t.commandSet + " has no gain table (a sensor set)";
    return {};
}

ApplySequence MakeApplySequence(const PidDesignValues& values, const FilterSet& stages, const ApplyTarget& target,
                                std::string_view origin) {
    // A problem returns empty text with the reason in the second field.
    if (std::string problem = ApplyTargetProblem(target); !problem.empty()) return {{}, problem};
    if (std::string problem = UnstableStageProblem(stages); !problem.empty()) return {{}, problem};
    SequenceText s;
    Header(s, target, origin);
    StageLines(s, stages);
    PidLines(s, values);
    Summary(s);
    // The subroutines follow end;, so they run only through gosub.
    Subroutine(s, "put_gain", "&01", "v", "read_data_f");
    Subroutine(s, "put_kind", "&02", "k", "read_data_i");
    return {s.Take(), {}};
}

}  // namespace kestrin
