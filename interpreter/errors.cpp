// The interpreter's one fault reporter and its catalogue of numbered messages.
#include <cstdio>
#include <string>

#include "interpreter/interpreter.h"

namespace kestrin {
namespace {

// Error sets errors.errorFlag and Capacity sets errors.capacityFlag; None sets neither. EndRoutine
// posts the last code, line and line text when either flag is set, so a None message is reported
// only as it happens.
enum class Flag { None, Error, Capacity };

// How a message is formatted from (code, line, text/number).
enum class Args {
    Code,          // "%d"
    CodeLine,      // "%d %d"
    CodeLineText,  // "%d %d %s"
    CodeText,      // "%d %s"
    // The third number is always cap::kNesting, never a value from the caller, so 4708 and 4710
    // print the same limit wherever they arise.
    CodeLineLimit, // "%d %d %d" with the nesting limit 100
};

// `format` must take exactly the conversions that `args` names, because Format hands them to
// snprintf unchecked. `showsLine` decides whether the line's text is posted after the message.
struct Message {
    int code;
    const char* format;
    Args args;
    Flag flag;
    bool showsLine;
};

const char kGeneralFormat[] = "[Err:%04d] %06d行:エラー発生.";

// Declare reports 4506 + kind for scalars and 4509 + kind for arrays. The entries 4506–4508 and
// 4509–4511 must therefore stay in the int, long, float order of the store kinds.
constexpr Message kCatalogue[] = {
    {4002, kGeneralFormat, Args::CodeLine, Flag::None, true},
    {4200, "[Err:%d] print()の文字長が長すぎ ホスト送信キャンセルします。", Args::Code, Flag::None, false},
    {4201, "[Err:%d] %d行、andコマンドの引数が指定可能範囲外", Args::CodeLine, Flag::Error, true},
    {4202, "[Err:%d] %d行、orコマンドの引数が指定可能範囲外", Args::CodeLine, Flag::Error, true},
    {4203, "[Err:%d] %d行、printコマンドの文法(引数)が異常", Args::CodeLine, Flag::None, true},
    {4204, "[Err:%d] %d行、printコマンドの文字列長が長過ぎます(80byte未満)", Args::CodeLine, Flag::None, true},
    {4300, "[Err:%d] %d行、「;」がないか、認識出来ない文字が現れました。\n%s", Args::CodeLineText, Flag::Error, true},
    {4400, "[Err:%d] %d行、未定義の文字列が見つかりました。(%s)", Args::CodeLineText, Flag::Error, true},
    {4401, "[Err:%d] %d行、定義文字列数が長過ぎます。(%s)", Args::CodeLineText, Flag::Error, true},
    {4500, "[Err:%d] %d行、テキストファイルの最大行数容量オーバ、システム管理者に連絡してください。", Args::CodeLine, Flag::Capacity, false},
    {4501, "[Err:%d] %d行、予約語の容量オーバ、システム管理者に連絡してください。", Args::CodeLine, Flag::Capacity, false},
    {4502, "[Err:%d] %d行、トークン数容量オーバ、システム管理者に連絡してください。", Args::CodeLine, Flag::Capacity, false},
    {4503, "[Err:%d] %d行、定義文(DEF)内のトークンが、多過ぎます。減らして下さい。", Args::CodeLine, Flag::Error, false},
    {4504, "[Err:%d] %d行、定義文(DEF)数が、多過ぎます。減らして下さい。", Args::CodeLine, Flag::Error, false},
    {4505, "[Err:%d] %d行、定数定義容量オーバ。システム管理者に連絡して下さい。", Args::CodeLine, Flag::Capacity, false},
    {4506, "[Err:%d] %d行、INT型定数定義容量オーバ。システム管理者に連絡して下さい。", Args::CodeLine, Flag::Capacity, false},
    {4507, "[Err:%d] %d行、LONG型定数定義容量オーバ。システム管理者に連絡して下さい。", Args::CodeLine, Flag::Capacity, false},
    {4508, "[Err:%d] %d行、FLOAT型定数定義容量オーバ。システム管理者に連絡して下さい。", Args::CodeLine, Flag::Capacity, false},
    {4509, "[Err:%d] %d行、INT型配列定数定義容量オーバ。システム管理者に連絡して下さい。", Args::CodeLine, Flag::Capacity, false},
    {4510, "[Err:%d] %d行、LONG型配列定数定義容量オーバ。システム管理者に連絡して下さい。", Args::CodeLine, Flag::Capacity, false},
    {4511, "[Err:%d] %d行、FLOAT型配列定数定義容量オーバ。システム管理者に連絡して下さい。", Args::CodeLine, Flag::Capacity, false},
    {4512, "[Err:%d] %d行、IF制御容量オーバ。システム管理者に連絡して下さい。", Args::CodeLine, Flag::Capacity, false},
    {4513, "[Err:%d] %d行、LOOP制御容量オーバ。システム管理者に連絡して下さい。", Args::CodeLine, Flag::Capacity, false},
    {4514, "[Err:%d] %d行、SUB制御容量オーバ。システム管理者に連絡して下さい。", Args::CodeLine, Flag::Capacity, false},
    {4515, "[Err:%d] %d行、STRING容量オーバ。システム管理者に連絡して下さい。", Args::CodeLine, Flag::Capacity, false},
    {4516, "[Err:%d] %d行、STRING文字列の後に「\"」が見当たりません(%s)", Args::CodeLineText, Flag::Capacity, true},
    {4600, "[Err:%d] %d行、定義文字列の先頭は、アルファベットにしてください。(%s)", Args::CodeLineText, Flag::Error, true},
    {4601, "[Err:%d] %d行、同じ文字列が、2度定義(DEF)されました。(%s)", Args::CodeLineText, Flag::Error, true},
    {4602, "[Err:%d] %d行、定義(DEF)内で、認識出来ない文字列を使用しています。(%s内)", Args::CodeLineText, Flag::Error, true},
    {4603, kGeneralFormat, Args::CodeLine, Flag::None, true},
    {4604, kGeneralFormat, Args::CodeLine, Flag::None, true},
    {4605, "[Err:%d] 指定のサブルーチン名が存在しません(%s)", Args::CodeText, Flag::None, false},
    {4700, "[Err:%d] %d行、gosub,sub文字列の先頭は、アルファベットにしてください。(%s)", Args::CodeLineText, Flag::Error, true},
    {4701, "[Err:%d] %d行のgosubに対するsubが見つかりません。\n[sub name] : %s", Args::CodeLineText, Flag::Error, true},
    {4702, "[Err:%d] %d行、同じ名前のsubは、定義出来ません。\n[sub name] : %s", Args::CodeLineText, Flag::Error, true},
    {4703, "[Err:%d] %d行のsubに対するendsubが見つかりません。", Args::CodeLine, Flag::Error, true},
    {4704, "[Err:%d] %d行のsub(%s)に対するgosubがありません。(警告)", Args::CodeLineText, Flag::None, true},
    {4705, "[Err:%d] %d行,gosub,subの名前が長過ぎます。", Args::CodeLine, Flag::Error, true},
    {4706, "[Err:%d] %d行、sub以外でのreturnは、使用出来ません。", Args::CodeLine, Flag::Error, true},
    {4707, "[Err:%d] %d行、sub以外でのendsubは、使用出来ません。", Args::CodeLine, Flag::Error, true},
    {4708, "[Err:%d] %d行のgosubのネスト回数が多過ぎます。 %d回以下にしてください。", Args::CodeLineLimit, Flag::Error, true},
    {4709, "[Err:%d] %d行、subとendsubの組合わせに異常が見つかりました。", Args::CodeLine, Flag::Error, true},
    {4710, "[Err:%d] %d行のloopのネスト回数が多過ぎます。 %d回以下にしてください。", Args::CodeLineLimit, Flag::Error, true},
    {4711, "[Err:%d] %d行、loopとendloopの組合わせ個数に異常が見つかりました。", Args::CodeLine, Flag::Error, true},
    {4712, "[Err:%d] %d行のifのネスト回数が多過ぎます。", Args::CodeLine, Flag::Error, true},
    {4713, "[Err:%d] %d行、ifとendifの組合わせ個数に異常が見つかりました。", Args::CodeLine, Flag::Error, true},
    {4800, "[Err:%d] %d行、'('と')'の組合わせに異常が見つかりました。", Args::CodeLine, Flag::Error, true},
    {4801, "[Err:%d] %d行、'['と']'の組合わせに異常が見つかりました。", Args::CodeLine, Flag::Error, true},
    {4802, "[Err:%d] %d行、計算時、分母「0」テキスト文法エラー !", Args::CodeLine, Flag::Error, true},
    {4900, kGeneralFormat, Args::CodeLine, Flag::None, true},
};

// A linear search that returns the first entry with the code, so a duplicated code would hide its
// later entry. Returns nullptr for any code not listed, and ReportError then falls back to the
// general message.
const Message* FindMessage(int code) {
    for (const Message& m : kCatalogue)
        if (m.code == code) return &m;
    return nullptr;
}

// The line an error concerns: CurrentLine, but the gosub line (4701) or the sub's start line (4703)
// of the SubRecord being made.
int ErrorLine(const Interpreter& in, int code) {
    // subCount indexes the SubRecord being built. A negative count, or one at or past the end of
    // subs, has no record, and the current line is used instead.
    const int n = in.blocks.subCount;
    const bool recordExists = n >= 0 && n < static_cast<int>(in.blocks.subs.size());
    if (code == 4701 && recordExists) return in.blocks.subs[static_cast<size_t>(n)].gosubLine;
    if (code == 4703 && recordExists) return in.blocks.subs[static_cast<size_t>(n)].start;
    return in.Line();
}

// snprintf truncates anything past 511 bytes, so a long %s argument such as 4300's offending text
// is cut off rather than overflowing. The string is built from the terminated buffer.
std::string Format(const Message& m, int code, int line, const std::string& text) {
    char buf[512];
    switch (m.args) {
        case Args::Code: std::snprintf(buf, sizeof buf, m.format, code); break;
        case Args::CodeLine: std::snprintf(buf, sizeof buf, m.format, code, line); break;
        case Args::CodeLineText: std::snprintf(buf, sizeof buf, m.format, code, line, text.c_str()); break;
        case Args::CodeText: std::snprintf(buf, sizeof buf, m.format, code, text.c_str()); break;
        case Args::CodeLineLimit: std::snprintf(buf, sizeof buf, m.format, code, line, cap::kNesting); break;
    }
    return buf;
}

}  // namespace

// lastCode is written before the zero test. ReportError(0) therefore clears the last code without
// formatting, posting or touching the flags. No call here ever clears errorFlag or capacityFlag.
void Interpreter::ReportError(int code, std::string_view text) {
    errors.lastCode = code;
    if (code == 0) return;
    const int line = ErrorLine(*this, code);
    errors.lastLine = line;
    // For 4701 the caller's text is ignored, and the sub name recorded in blocks.missingSubName is
    // shown instead.
    const std::string argument = code == 4701 ? blocks.missingSubName : std::string(text);
    // An unknown code is still formatted with its own number and the current line. It sets no flag
    // and, with showsLine false, posts no line text.
    static const Message kGeneral{0, kGeneralFormat, Args::CodeLine, Flag::None, false};
    const Message* m = FindMessage(code);
    const std::string message = Format(m ? *m : kGeneral, code, line, argument);
    errors.lastMessage = message;
    if (m && m->flag == Flag::Error) errors.errorFlag = true;
    if (m && m->flag == Flag::Capacity) errors.capacityFlag = true;
    // messageSwitch only controls posting. lastMessage, lastLine and the flags are updated even
    // when messages are silenced.
    if (errors.messageSwitch) Post(message);
    // Both unknown codes and catalogue entries marked showsLine false stop here, after posting at
    // most the message itself.
    if (!m || !m->showsLine) return;
    // The line's text replaces the message; while the line is still being compiled its text is not
    // available yet and GetTextLine posts its warning with the message instead.
    const std::string lineText = GetTextLine(line, message);
    // The line text is posted under the same messageSwitch as the message, so the two are either
    // both shown or both suppressed.
    if (errors.messageSwitch) Post(lineText);
}

}  // namespace kestrin
