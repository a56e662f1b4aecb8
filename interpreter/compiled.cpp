// The compiled lines and the one dispatch loop that runs them, falling back to the token walk.
#include "interpreter/compiled.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <new>

#include "base/text_encoding.h"

#include "interpreter/internal.h"

namespace kestrin {

using Code = CompiledLines::Code;
using Form = CompiledLines::Form;
using Instruction = CompiledLines::Instruction;
using Piece = CompiledLines::Piece;

namespace {
constexpr int kStackDepth = 32;

bool IsVariableType(uint32_t type) {
    return (type >= kTypeIntScalar && type <= kTypeFloatScalar) || (type >= kTypeIntArray && type <= kTypeFloatArray);
}
}  // namespace

// Follows the walk of one line over its tokens without evaluating anything: the steps NextToken
// would make, the evaluator's tests (which look at a token's code only), and the token state left
// behind. Fails on every step whose effect depends on the run.
class LineCompiler {
public:
    LineCompiler(Interpreter& in, CompiledLines& out, int base) : in_(in), out_(out), base_(base) {}

    Instruction Compile() {
        Instruction c;
        c.form = Form::Walk;
        const WordEntry* first = At(1);
        if (base_ < 0 || !first) return c;
        Step();
        if (!Statement(*first, c)) return Instruction{Form::Walk};
        c.endIndex = pos_;
        c.endType = lastType_;
        c.endCode = lastCode_;
        return c;
    }

private:
    const WordEntry* At(int offset) const {
        const int pos = base_ + pos_ + offset;
        return pos >= 0 && pos < in_.tokens.count ? &in_.TokenWord(pos) : nullptr;
    }
    uint32_t NextCode() const {
        const WordEntry* e = At(1);
        return e ? e->code : 0;
    }
    void Step() {
        if (const WordEntry* e = At(1)) {
            lastType_ = e->type;
            lastCode_ = e->code;
        }
        ++pos_;
    }
    // A step of NextToken whose value is dropped: only over words whose handler (if any) does nothing.
    bool StepPure() {
        const WordEntry* e = At(1);
        const bool pure = !e || e->type < kTypeFunction || (e->type == kTypeNumber && e->handler == ConstantHandler) ||
                          (e->type == kTypeString && e->handler == StringLiteralHandler);
        if (pure) Step();
        return pure;
    }

    bool Emit(Code code, double constant = 0) {
        CompiledLines::Op op{code, 0, {}};
        op.constant = constant;
        return Push(op);
    }
    bool Push(const CompiledLines::Op& op) {
        if (op.code == Code::Const || op.code == Code::Int || op.code == Code::Float) ++depth_;
        if (op.code >= Code::Add) --depth_;
        if (depth_ > kStackDepth) return false;
        out_.ops_.push_back(op);
        return true;
    }
    uint32_t Begin() const { return static_cast<uint32_t>(out_.ops_.size()); }
    bool Expression(uint32_t& program) {
        program = Begin();
        depth_ = 0;
        return Sum() && Emit(Code::End);
    }

    // A user variable read where NextToken would run its handler for a value.
    bool Variable(const WordEntry& e) {
        const UserStorage s = StorageOf(in_, e);
        if (!s.ints && !s.floats) return false;
        Step();
        if (s.array && !Element(e, s)) return false;
        if (NextCode() == kOpAssign) return false;  // an assignment inside an expression
        if (s.array) return true;
        CompiledLines::Op op{s.ints ? Code::Int : Code::Float, 0, {}};
        if (s.ints) op.ints = s.ints;
        else op.floats = s.floats;
        return Push(op);
    }
    // An element read: the bracket, the index, the bracket, as ArrayElement walks them.
    bool Element(const WordEntry& e, const UserStorage& s) {
        if (!StepPure() || !Sum() || !StepPure()) return false;
        CompiledLines::Op op{s.ints ? Code::IntElement : Code::FloatElement, 0, {}};
        op.array = e.code;
        if (s.ints) op.ints = s.ints;
        else op.floats = s.floats;
        return Push(op);
    }

    bool Factor() {
        const WordEntry* next = At(1);
        if (!next) return Emit(Code::Const);
        if (IsVariableType(next->type)) return Variable(*next);
        switch (next->type) {
            case kTypeOperator:
                if (next->code == kOpPlus) return Step(), Factor();
                if (next->code == kOpMinus) return Step(), Factor() && Emit(Code::Negate);
                if (next->code == kOpOpenParen) return Step(), Sum() && StepPure();
                return Emit(Code::Const);
            case kTypeNumber:
                Step();
                return Emit(Code::Const, in_.store.constants[next->code]);
            case kTypeFunction:
                return false;
            default:
                return Emit(Code::Const);  // no value here: 0, nothing stepped
        }
    }
    bool Product() {
        if (!Factor()) return false;
        for (uint32_t op; (op = NextCode()) == kOpTimes || op == kOpDivide;)
            if (!StepPure() || !Factor() || !Emit(op == kOpTimes ? Code::Mul : Code::Div)) return false;
        return true;
    }
    bool Sum() {
        if (!Product()) return false;
        for (uint32_t op; (op = NextCode()) == kOpPlus || op == kOpMinus;)
            if (!StepPure() || !Product() || !Emit(op == kOpPlus ? Code::Add : Code::Sub)) return false;
        return true;
    }

    // After NextToken has run the line's first word, the executor runs the handler of the current
    // token when it is not a value word: a compiled assignment must end on one.
    bool EndsOnValue() const { return lastType_ >= kTypeOperator; }

    bool Assignment(const WordEntry& first, Instruction& c) {
        const UserStorage s = StorageOf(in_, first);
        if (!s.ints && !s.floats) return false;
        if (s.array) {
            c.array = first.code;
            if (!StepPure() || !Expression(c.left) || !StepPure()) return false;
        }
        if (NextCode() != kOpAssign) return false;
        if (!StepPure() || !Expression(c.right) || !EndsOnValue()) return false;
        c.variable = s.ints ? static_cast<void*>(s.ints) : static_cast<void*>(s.floats);
        if (s.array) c.form = s.ints ? Form::AssignIntElement : Form::AssignFloatElement;
        else c.form = s.ints ? Form::AssignInt : Form::AssignFloat;
        Specialise(c);
        return true;
    }
    // `v = v + constant` and `v = v - constant` on an int or a float variable.
    void Specialise(Instruction& c) const {
        if ((c.form != Form::AssignInt && c.form != Form::AssignFloat) || out_.ops_.size() - c.right != 4) return;
        const CompiledLines::Op* p = &out_.ops_[c.right];
        const bool self = c.form == Form::AssignInt ? p[0].code == Code::Int && p[0].ints == c.variable
                                                    : p[0].code == Code::Float && p[0].floats == c.variable;
        if (!self || p[1].code != Code::Const || (p[2].code != Code::Add && p[2].code != Code::Sub)) return;
        c.constant = p[2].code == Code::Add ? p[1].constant : -p[1].constant;  // a - b is a + -b exactly
        if (c.form == Form::AssignFloat) {
            c.form = Form::AddFloatConst;
            return;
        }
        // A whole addend: the int sum is the double sum, and one outside the int range is INT32_MIN
        // as ToInt32 gives it.
        const bool whole = c.constant == std::trunc(c.constant) && std::fabs(c.constant) < 2147483648.0;
        c.form = whole ? Form::AddIntImmediate : Form::AddIntConst;
        c.immediate = whole ? static_cast<int64_t>(c.constant) : 0;
    }

    // ReadCondition: a step, an expression, the operator stepped onto, an expression.
    bool Condition(const WordEntry& first, Instruction& c) {
        c.target = static_cast<int32_t>(first.code);
        if (!StepPure() || !Expression(c.left) || !StepPure()) return false;
        c.compare = static_cast<uint8_t>(lastCode_ <= kOpNotEqual ? lastCode_ : 0);
        if (!Expression(c.right)) return false;
        const CompiledLines::Op* l = &out_.ops_[c.left];
        const CompiledLines::Op* r = &out_.ops_[c.right];
        const bool intAndConst = l[0].code == Code::Int && l[1].code == Code::End && r[0].code == Code::Const &&
                                 r[1].code == Code::End;
        if (first.type == kTypeInfoIf) {
            // An int against a constant with one of the six comparisons: the result is never -1.
            const bool compares = c.compare >= kOpGreater && c.compare <= kOpNotEqual;
            c.form = Form::If;
            if (!intAndConst || !compares) return true;
            c.form = Form::IfIntConst;
            c.variable = const_cast<int32_t*>(l[0].ints);
            c.constant = r[0].constant;
            const IfRecord& record = in_.blocks.ifs[first.code];
            c.immediate = record.elseLine >= 0 ? record.elseLine : record.end;
            return true;
        }
        c.form = Form::Loop;
        c.target = in_.blocks.loops[first.code].end;
        if (c.compare == kOpLess && intAndConst && !std::isnan(r[0].constant)) {
            c.form = Form::LoopIntBelowConst;
            c.variable = const_cast<int32_t*>(l[0].ints);
            c.immediate = IntBound(r[0].constant);
        }
        return true;
    }
    // For an int i, i < bound exactly when i < constant.
    static int64_t IntBound(double constant) {
        if (constant > 2147483647.0) return int64_t{1} << 31;
        if (constant <= -2147483648.0) return -(int64_t{1} << 31);
        return static_cast<int64_t>(std::ceil(constant));
    }

    // Print's walk: the parenthesis, items parted by tokens of the comma's code up to one of the
    // closing parenthesis's code, which stays the current token when the semicolon follows. The
    // walk tests codes only, and so does this.
    bool Print(Instruction& c) {
        if (NextCode() != kOpOpenParen || !StepPure()) return false;
        std::vector<CompiledLines::PrintPiece> pieces;
        for (uint32_t separator = kStComma; separator == kStComma;) {
            if (!Item(pieces.emplace_back())) return false;
            separator = NextCode();
            if ((separator != kStComma && separator != kOpCloseParen) || !StepPure()) return false;
        }
        const WordEntry* end = At(1);
        if (!end || end->type != kTypeStatement || end->code != kStSemicolon) return false;
        c.form = Form::Print;
        c.target = static_cast<int32_t>(out_.prints_.size());
        out_.prints_.push_back(std::move(pieces));
        return true;
    }
    bool Item(CompiledLines::PrintPiece& piece) {
        using Piece = CompiledLines::Piece;
        const WordEntry* next = At(1);
        switch (next ? next->type : kTypeStatement) {
            case kTypeString: {
                if (next->code >= static_cast<uint32_t>(in_.store.stringCount) || !StepPure()) return false;
                piece.text = in_.store.strings[next->code];
                piece.kind = piece.text == "&" ? Piece::Hex : piece.text == "#" ? Piece::Hold : Piece::Text;
                return true;
            }
            case kTypeText:
            case kTypeFunction:
                return false;
            case kTypeIntScalar:
            case kTypeLongScalar:
            case kTypeIntArray:
            case kTypeLongArray:
                piece.kind = Piece::Int;
                return Expression(piece.program);
            case kTypeNumber:
                piece.kind = Piece::Number;
                return Expression(piece.program);
            default:
                piece.kind = Piece::Float;
                return Expression(piece.program);
        }
    }

    bool Statement(const WordEntry& first, Instruction& c) {
        const Blocks& b = in_.blocks;
        const int record = static_cast<int>(first.code);
        const auto set = [&c](Form form, int target) {
            c.form = form;
            c.target = target;
            return true;
        };
        if (IsVariableType(first.type)) return Assignment(first, c);
        switch (first.type) {
            case kTypeStatement:
                set(Form::Nop, 0);
                return first.code == kStSemicolon || first.code == kStNull;
            case kTypeInfoIf:
            case kTypeInfoLoop:
                return Condition(first, c);
            case kTypeInfoElse: return set(Form::Else, record);
            case kTypeInfoEndif:
            case kTypeSubEntry: return set(Form::Nop, 0);
            case kTypeInfoBreak: return set(Form::Jump, b.loops[static_cast<size_t>(record)].end);
            case kTypeInfoContinue:
            case kTypeInfoEndloop: return set(Form::Jump, b.loops[static_cast<size_t>(record)].start - 1);
            case kTypeGosub: return set(Form::Gosub, record);
            case kTypeReturn:
            case kTypeSubEnd: return set(Form::Return, 0);
            case kTypeFunction: return first.handler == PrintRun && Print(c);
            default:
                return false;
        }
    }

    Interpreter& in_;
    CompiledLines& out_;
    const int base_;
    int pos_ = -1;
    int depth_ = 0;
    uint32_t lastType_ = 0, lastCode_ = 0;
};

void CompiledLines::Reset(int lines) {
    static_assert(static_cast<int>(Form::Unknown) == 0);
    lines_.Reset(static_cast<size_t>(lines));
    ops_.clear();
    prints_.clear();
    pending_ = nullptr;
}

void CompiledLines::SetWalkOnly(bool walkOnly) { walkOnly_ = walkOnly; }

Instruction CompiledLines::Compile(Interpreter& in, int line) {
    if (walkOnly_) return Instruction{Form::Walk};
    const size_t mark = ops_.size();
    Instruction c = LineCompiler(in, *this, in.tokens.lineStart[static_cast<size_t>(line)]).Compile();
    if (c.form == Form::Walk) ops_.resize(mark);
    return c;
}

void CompiledLines::SyncTokenState(Interpreter& in) {
    if (!pending_) return;
    in.tokenIndex = pending_->endIndex;
    in.currentTokenType = pending_->endType;
    in.currentTokenCode = pending_->endCode;
    pending_ = nullptr;
}

namespace {
// The value of a Const, Int or Float op.
[[gnu::always_inline]] inline double Load(const CompiledLines::Op& op) {
    if (op.code == Code::Int) return *op.ints;
    return op.code == Code::Float ? *op.floats : op.constant;
}
}  // namespace

// A stack program; false when the walk must make it (a division by zero, an index out of range).
[[gnu::always_inline]] inline bool CompiledLines::Evaluate(Interpreter& in, uint32_t program, double& value) const {
    const Op* op = &ops_[program];
    // The most common programs: one value, or two values and an operator other than the division.
    if (op[1].code == Code::End && op->code <= Code::Float) return value = Load(op[0]), true;
    if (op[2].code >= Code::Add && op[2].code <= Code::Mul && op[3].code == Code::End && op[0].code <= Code::Float &&
        op[1].code <= Code::Float) {
        const double a = Load(op[0]), b = Load(op[1]);
        value = op[2].code == Code::Add ? a + b : op[2].code == Code::Sub ? a - b : a * b;
        return true;
    }
    double stack[kStackDepth];
    int top = -1;
    for (;; ++op) {
        switch (op->code) {
            case Code::End: value = stack[0]; return true;
            case Code::Const: stack[++top] = op->constant; break;
            case Code::Int: stack[++top] = *op->ints; break;
            case Code::Float: stack[++top] = *op->floats; break;
            case Code::IntElement:
            case Code::FloatElement: {
                const int32_t index = Interpreter::ToInt32(stack[top]);
                if (index < 0 || index >= cap::kArrayElements) return false;
                in.currentArrayIndex = index;
                in.currentArrayCode = op->array;
                // Two assignments: in one conditional int and float meet in float, which loses
                // the whole numbers above 2^24.
                if (op->code == Code::IntElement) stack[top] = op->ints[index];
                else stack[top] = op->floats[index];
                break;
            }
            case Code::Negate: stack[top] = -1.0 * stack[top]; break;
            case Code::Add: --top; stack[top] = stack[top] + stack[top + 1]; break;
            case Code::Sub: --top; stack[top] = stack[top] - stack[top + 1]; break;
            case Code::Mul: --top; stack[top] = stack[top] * stack[top + 1]; break;
            case Code::Div:
                if (stack[top] == 0.0) return false;
                --top;
                stack[top] = stack[top] / stack[top + 1];
                break;
        }
    }
}

// Runs compiled `line`; CurrentLine and `next` are set to it or, for a jump, to the line before the next.
[[gnu::always_inline]] inline bool CompiledLines::Run(Interpreter& in, int line, const Instruction& c, int& next) {
    double left, right;
    next = line;
    switch (c.form) {
        case Form::AssignInt:
            if (!Evaluate(in, c.right, right)) return false;
            *static_cast<int32_t*>(c.variable) = Interpreter::ToInt32(right);
            break;
        case Form::AssignFloat:
            if (!Evaluate(in, c.right, right)) return false;
            *static_cast<float*>(c.variable) = static_cast<float>(right);
            break;
        case Form::AssignIntElement:
        case Form::AssignFloatElement: {
            if (!Evaluate(in, c.left, left)) return false;
            const int32_t index = Interpreter::ToInt32(left);
            if (index < 0 || index >= cap::kArrayElements) return false;
            // Taken before the right side, which may read other elements.
            in.currentArrayIndex = index;
            in.currentArrayCode = c.array;
            if (!Evaluate(in, c.right, right)) return false;
            if (c.form == Form::AssignIntElement) static_cast<int32_t*>(c.variable)[index] = Interpreter::ToInt32(right);
            else static_cast<float*>(c.variable)[index] = static_cast<float>(right);
            break;
        }
        case Form::If:
        case Form::Loop: {
            if (!Evaluate(in, c.left, left) || !Evaluate(in, c.right, right)) return false;
            const int result = Interpreter::CompareValues(left, c.compare, right);
            if (c.form == Form::Loop) {
                if (result == 0) next = c.target;
                break;
            }
            if (result == -1) return false;  // the walk posts the fault
            IfRecord& r = in.blocks.ifs[static_cast<size_t>(c.target)];
            r.taken = result;
            if (result == 0) next = r.elseLine >= 0 ? r.elseLine : r.end;
            break;
        }
        case Form::Gosub:
            if (in.callDepth + 1 > cap::kNesting) return false;
            in.callStack[static_cast<size_t>(++in.callDepth)] = c.target;
            next = in.blocks.subs[static_cast<size_t>(c.target)].start;
            break;
        case Form::Return:
            if (in.callDepth == 0) return false;
            next = in.blocks.subs[static_cast<size_t>(in.callStack[static_cast<size_t>(in.callDepth--)])].gosubLine;
            break;
        case Form::Print:
            if (!RunPrint(in, prints_[static_cast<size_t>(c.target)])) return false;
            break;
        case Form::Nop:
        case Form::Jump:
        case Form::LoopIntBelowConst:
        case Form::AddIntImmediate:
        case Form::AddIntConst:
        case Form::AddFloatConst:
        case Form::IfIntConst:
        case Form::Else:  // RunFrom runs these itself
        case Form::Unknown:
        case Form::Walk:
            return false;
    }
    in.currentLine.store(next, std::memory_order_relaxed);
    return true;
}

// A print line as the walk of Print makes it; false (nothing changed) when an expression needs the
// walk or the line would reach its length limit, whose fault the walk reports.
bool CompiledLines::RunPrint(Interpreter& in, const std::vector<PrintPiece>& pieces) {
    std::string& line = printScratch_;
    line = in.printLine;
    bool hex = false, hold = false;
    for (const PrintPiece& piece : pieces) {
        double v = 0;
        if (piece.kind >= Piece::Int && !Evaluate(in, piece.program, v)) return false;
        switch (piece.kind) {
            case Piece::Text: line += piece.text; break;
            case Piece::Hex: hex = true; break;
            case Piece::Hold: hold = true; break;
            case Piece::Int:
                line += FormatInt(Interpreter::ToInt32(v), hex);
                hex = false;
                break;
            case Piece::Number: line += v == std::floor(v) ? FormatInt(Interpreter::ToInt32(v), false) : FormatFloat(v); break;
            case Piece::Float: line += FormatFloat(v); break;
        }
    }
    // The length only grows item by item: below the limit at the end, below it after every item.
    if (line.size() * 2 >= cap::kPrintLineBytes && ShiftJisLength(line) >= cap::kPrintLineBytes) return false;
    if (hold) {
        in.printLine.swap(line);
        return true;
    }
    in.printLine.clear();
    in.Post(line);
    return true;
}

// Each form ends with its own copy of the dispatch, so that the processor predicts the next form
// from the one that ran: CurrentLine written, the attention flag tested, the next line's form taken.
#define KESTRIN_NEXT_LINE()                                                              \
    do {                                                                                 \
        in.currentLine.store(next, std::memory_order_relaxed);                          \
        pending_ = c;                                                                    \
        if (oneLine || in.run.attention.load(std::memory_order_acquire)) return -1;     \
        line = next + 1;                                                                 \
        if (static_cast<size_t>(static_cast<unsigned>(line)) >= lines_.size()) goto walk;  \
        c = &lines_[static_cast<size_t>(line)];                                          \
        next = line;                                                                     \
        goto* kForms[static_cast<size_t>(c->form)];                                      \
    } while (false)

int CompiledLines::RunFrom(Interpreter& in, int line, bool oneLine) {
    // In the order of Form.
    static const void* const kForms[] = {
        &&unknown, &&walk, &&nop, &&jump, &&elseForm, &&other, &&other, &&other, &&other, &&loopIntBelowConst,
        &&other, &&other, &&addIntConst, &&addIntImmediate, &&addFloatConst, &&other, &&other, &&other,
        &&ifIntConst,
    };
    static_assert(std::size(kForms) == static_cast<size_t>(Form::IfIntConst) + 1);
    Instruction* c = nullptr;
    int next = line;
    if (static_cast<size_t>(static_cast<unsigned>(line)) >= lines_.size()) goto walk;
    c = &lines_[static_cast<size_t>(line)];
    goto* kForms[static_cast<size_t>(c->form)];
unknown:
    *c = Compile(in, line);
    goto* kForms[static_cast<size_t>(c->form)];
walk:
    pending_ = nullptr;
    return line;
nop:
    KESTRIN_NEXT_LINE();
jump:
    next = c->target;
    KESTRIN_NEXT_LINE();
loopIntBelowConst:
    if (!(*static_cast<const int32_t*>(c->variable) < c->immediate)) next = c->target;
    KESTRIN_NEXT_LINE();
addIntImmediate: {
    int32_t* v = static_cast<int32_t*>(c->variable);
    int32_t sum;
    *v = __builtin_add_overflow(*v, static_cast<int32_t>(c->immediate), &sum) ? INT32_MIN : sum;
    KESTRIN_NEXT_LINE();
}
addIntConst: {
    int32_t* v = static_cast<int32_t*>(c->variable);
    *v = Interpreter::ToInt32(*v + c->constant);
    KESTRIN_NEXT_LINE();
}
addFloatConst: {
    float* v = static_cast<float*>(c->variable);
    *v = static_cast<float>(*v + c->constant);
    KESTRIN_NEXT_LINE();
}
ifIntConst: {
    const int result = Interpreter::CompareValues(*static_cast<const int32_t*>(c->variable), c->compare, c->constant);
    in.blocks.ifs[static_cast<size_t>(c->target)].taken = result;
    if (result == 0) next = static_cast<int>(c->immediate);
    KESTRIN_NEXT_LINE();
}
elseForm: {
    const IfRecord& r = in.blocks.ifs[static_cast<size_t>(c->target)];
    if (r.taken == 1) next = r.end;
    KESTRIN_NEXT_LINE();
}
other:
    if (!Run(in, line, *c, next)) goto walk;
    KESTRIN_NEXT_LINE();
}

#undef KESTRIN_NEXT_LINE

bool Interpreter::ExecuteNextLine() {
    if (const int walk = compiled_.RunFrom(*this, Line() + 1, true); walk >= 0) WalkLine(walk);
    return true;
}

void Interpreter::ExecuteLines(const std::function<bool()>& attend) {
    for (int line = Line() + 1;; line = Line() + 1) {
        if (const int walk = compiled_.RunFrom(*this, line, false); walk >= 0) WalkLine(walk);
        if (run.attention.load(std::memory_order_acquire) && attend()) return;
    }
}

}  // namespace kestrin
