/*
 * Compiles expressions whose token walk depends only on the token list into postfix stack programs
 * and runs them in place of the recursive evaluator. Compiler follows EvalSum, EvalProduct and
 * EvalFactor, emits each operand before its operator and counts the tokens the walk steps onto.
 * ProgramAt memoises the result in index_ by absolute start position, with kNotSimple for a
 * failure. TryEvaluate uses one program for one expression, while PlanLine and TryExecuteLine
 * cache a whole assignment or if/loop condition per line. Both give up on a division by zero with
 * nothing changed, so the evaluator repeats the walk and reports it; index_ and lines_ are sized
 * only by Clear.
 */
#include "interpreter/expression_cache.h"

#include <algorithm>

#include "interpreter/internal.h"

namespace kestrin {
namespace {

using Op = ExpressionCache::Op;
using OpKind = ExpressionCache::OpKind;

// Walks the tokens as EvalSum, EvalProduct and EvalFactor do, without evaluating, and writes the
// stack program. Fails on anything whose walk depends on the run.
class Compiler {
public:
    // base_ is the absolute position of the evaluator's current token, the one just before the
    // expression; pos_ counts the tokens stepped onto since then.
    Compiler(const Interpreter& in, int base) : in_(in), base_(base) {}

    // On failure the program is left partly written, and ProgramAt discards it.
    bool Compile(ExpressionCache::Program& p) {
        program_ = &p;
        if (!Sum()) return false;
        p.steps = pos_;
        return true;
    }

private:
    const WordEntry* At(int offset) const {
        const int pos = base_ + pos_ + offset;
        return pos >= 0 && pos < in_.tokens.count ? in_.tokens.list[static_cast<size_t>(pos)] : nullptr;
    }
    uint32_t NextCode() const {
        const WordEntry* e = At(1);
        return e ? e->code : 0;
    }
    // Steps onto the next token, as NextToken does.
    void Step() {
        // Past the token list pos_ still advances while the last type and code keep their values,
        // as NextToken's increment does when it finds no word.
        if (const WordEntry* e = At(1)) {
            program_->lastType = e->type;
            program_->lastCode = e->code;
        }
        ++pos_;
    }
    void Emit(OpKind kind, double constant = 0, const void* variable = nullptr) {
        program_->ops.push_back(Op{kind, constant, variable});
    }

    // Each case matches one in EvalFactor, so steps and lastType/lastCode agree with the walk. No
    // word, or an operator other than a sign or an opening parenthesis, gives 0.0 without a step,
    // as EvalFactor does.
    bool Factor() {
        const WordEntry* next = At(1);
        if (!next) return Emit(OpKind::Constant), true;
        switch (next->type) {
            case kTypeOperator:
                // A unary plus adds nothing to the program.
                if (next->code == kOpPlus) return Step(), Factor();
                if (next->code == kOpMinus) {
                    Step();
                    if (!Factor()) return false;
                    Emit(OpKind::Negate);
                    return true;
                }
                if (next->code == kOpOpenParen) {
                    Step();
                    if (!Sum()) return false;
                    // This steps onto the closing parenthesis without testing it, as EvalFactor
                    // does, so a missing one still costs a step.
                    Step();
                    return true;
                }
                Emit(OpKind::Constant);
                return true;
            case kTypeNumber:
                Step();
                Emit(OpKind::Constant, in_.store.constants[next->code]);
                return true;
            case kTypeIntScalar:
            case kTypeFloatScalar: {
                // Only the plain variable handlers are compiled; a scalar with any other handler
                // is left to the evaluator.
                if (next->handler != IntVariable && next->handler != FloatVariable) return false;
                const WordEntry* after = At(2);
                // A following `=` makes the evaluator call the handler as an assignment.
                if (after && after->code == kOpAssign) return false;
                Step();
                // The address is stored rather than the value, so each run reads the variable's
                // current value.
                if (next->handler == IntVariable) Emit(OpKind::IntVar, 0, &in_.store.intVars[next->code]);
                else Emit(OpKind::FloatVar, 0, &in_.store.floatVars[next->code]);
                return true;
            }
            case kTypeFunction:
            case kTypeLongScalar:
            case kTypeIntArray:
            case kTypeLongArray:
            case kTypeFloatArray:
                // Functions, long scalars and arrays run handlers at evaluation time, so their
                // walk cannot be fixed here.
                return false;
            default:
                Emit(OpKind::Constant);  // no value here: 0.0, nothing stepped
                return true;
        }
    }

    bool Product() {
        if (!Factor()) return false;
        // Operators are emitted after their right operand, so `a*b/c` becomes a b Mul c Div,
        // folded left to right as in EvalProduct.
        for (uint32_t op; (op = NextCode()) == kOpTimes || op == kOpDivide;) {
            Step();
            if (!Factor()) return false;
            Emit(op == kOpTimes ? OpKind::Mul : OpKind::Div);
        }
        return true;
    }

    bool Sum() {
        if (!Product()) return false;
        for (uint32_t op; (op = NextCode()) == kOpPlus || op == kOpMinus;) {
            Step();
            if (!Product()) return false;
            Emit(op == kOpPlus ? OpKind::Add : OpKind::Sub);
        }
        return true;
    }

    const Interpreter& in_;
    const int base_;
    int pos_ = 0;
    ExpressionCache::Program* program_ = nullptr;
};

// This is the size of Run's fixed stack; ProgramAt refuses any program whose StackDepth is larger.
constexpr size_t kStackDepth = 64;

double Load(const Op& op) {
    switch (op.kind) {
        case OpKind::IntVar: return *static_cast<const int32_t*>(op.variable);
        case OpKind::FloatVar: return *static_cast<const float*>(op.variable);
        default: return op.constant;
    }
}

// Runs a program; false on a division by zero (whose walk the evaluator must make).
bool Run(const ExpressionCache::Program& p, double& value) {
    // The common shapes: one value, or two values and an operator.
    if (p.ops.size() == 1) {
        value = Load(p.ops[0]);
        return true;
    }
    // Three ops ending in a binary operator can only be push, push, operator, because Negate
    // always follows a push. Div falls outside Add..Mul, so it goes to the loop for its zero test.
    if (p.ops.size() == 3 && p.ops[2].kind >= OpKind::Add && p.ops[2].kind <= OpKind::Mul) {
        const double a = Load(p.ops[0]), b = Load(p.ops[1]);
        value = p.ops[2].kind == OpKind::Add ? a + b : p.ops[2].kind == OpKind::Sub ? a - b : a * b;
        return true;
    }
    double stack[kStackDepth];
    size_t top = 0;
    for (const Op& op : p.ops) {
        switch (op.kind) {
            case OpKind::Constant: stack[top++] = op.constant; break;
            case OpKind::IntVar: stack[top++] = *static_cast<const int32_t*>(op.variable); break;
            case OpKind::FloatVar: stack[top++] = *static_cast<const float*>(op.variable); break;
            case OpKind::Negate: stack[top - 1] = -1.0 * stack[top - 1]; break;
            case OpKind::Add: --top; stack[top - 1] = stack[top - 1] + stack[top]; break;
            case OpKind::Sub: --top; stack[top - 1] = stack[top - 1] - stack[top]; break;
            case OpKind::Mul: --top; stack[top - 1] = stack[top - 1] * stack[top]; break;
            case OpKind::Div:
                // The divisor is on top before the pop. Returning false lets the evaluator make
                // the walk and report error 4802.
                if (stack[top - 1] == 0.0) return false;
                --top;
                stack[top - 1] = stack[top - 1] / stack[top];
                break;
        }
    }
    // A complete program leaves exactly one value, its result, at the bottom of the stack.
    value = stack[0];
    return true;
}

// The deepest stack a program reaches.
size_t StackDepth(const ExpressionCache::Program& p) {
    // For example, `1-(2*3)` compiles to 1 2 3 Mul Sub, with depths 1, 2, 3, 2, 1, so the deepest
    // is 3.
    size_t top = 0, deepest = 0;
    for (const Op& op : p.ops) {
        const bool pushes = op.kind == OpKind::Constant || op.kind == OpKind::IntVar || op.kind == OpKind::FloatVar;
        if (pushes) deepest = std::max(deepest, ++top);
        else if (op.kind != OpKind::Negate) --top;
    }
    return deepest;
}

}  // namespace

void ExpressionCache::Clear() {
    // Every position starts unknown; kTokens bounds the token count of any list.
    index_.assign(static_cast<size_t>(cap::kTokens), kUnknown);
    programs_.clear();
    // Every line plan returns to Unknown, so each line is planned again against the new token
    // list.
    lines_.assign(static_cast<size_t>(cap::kLines) + 2, LinePlan{});
}

int32_t ExpressionCache::ProgramAt(const Interpreter& in, int base) {
    // A base outside the token list is not cached.
    if (base < 0 || base >= in.tokens.count) return -1;
    int32_t& slot = index_[static_cast<size_t>(base)];
    if (slot == kNotSimple) return -1;
    if (slot != kUnknown) return slot;
    Program p;
    // A failure, whether from compiling or from stack depth, is remembered as kNotSimple, so each
    // position is compiled at most once until Clear.
    if (!Compiler(in, base).Compile(p) || StackDepth(p) > kStackDepth) {
        slot = kNotSimple;
        return -1;
    }
    slot = static_cast<int32_t>(programs_.size());
    programs_.push_back(std::move(p));
    return slot;
}

bool ExpressionCache::TryEvaluate(Interpreter& in, double& value) {
    // The expression begins after the current token, so the current absolute position is its base.
    const int32_t slot = ProgramAt(in, in.TokenBase());
    if (slot < 0) return false;
    const Program& p = programs_[static_cast<size_t>(slot)];
    // A division by zero returns here, before the token state changes.
    if (!Run(p, value)) return false;
    in.tokenIndex += p.steps;
    // With no steps, for example an expression that starts at a closing parenthesis and gives 0.0,
    // the evaluator leaves the current token as it is.
    if (p.steps > 0) {
        in.currentTokenType = p.lastType;
        in.currentTokenCode = p.lastCode;
    }
    return true;
}

// Mirrors ExecuteNextLine for the two line shapes it caches; anything else stays Slow.
ExpressionCache::LinePlan ExpressionCache::PlanLine(const Interpreter& in, int line) {
    LinePlan plan;
    plan.kind = LineKind::Slow;
    // A lineStart of -1 marks a line that was not compiled.
    const int base = in.tokens.lineStart[static_cast<size_t>(line)];
    if (base < 0) return plan;
    auto at = [&](int offset) -> const WordEntry* {
        const int pos = base + offset;
        return pos >= 0 && pos < in.tokens.count ? in.tokens.list[static_cast<size_t>(pos)] : nullptr;
    };
    const WordEntry* first = at(0);
    if (!first) return plan;
    // Where a program leaves the token state: after `stepsBefore` tokens and the program's own.
    auto finish = [&](int32_t program, int stepsBefore, const WordEntry* lastBefore) {
        const Program& p = programs_[static_cast<size_t>(program)];
        // endIndex counts from the line's first token, as tokenIndex does after the walk of the
        // line.
        plan.endIndex = stepsBefore + p.steps;
        // A program with no steps leaves current the token the line stepped onto last outside it.
        plan.endType = p.steps > 0 ? p.lastType : lastBefore->type;
        plan.endCode = p.steps > 0 ? p.lastCode : lastBefore->code;
    };
    const bool assignable = (first->type == kTypeIntScalar && first->handler == IntVariable) ||
                            (first->type == kTypeFloatScalar && first->handler == FloatVariable);
    if (assignable) {
        const WordEntry* equals = at(1);
        if (!equals || equals->code != kOpAssign) return plan;
        // The `=` at offset 1 is the current token, so the expression starts after it. For `x = a
        // + 1` the program has 3 steps, giving endIndex 4 on the `1`.
        plan.left = ProgramAt(in, base + 1);
        if (plan.left < 0) return plan;
        finish(plan.left, 1, equals);
        // A line whose walk ends on a statement word would run that word's handler too.
        if (plan.endType < kTypeOperator) return plan;
        const bool isInt = first->type == kTypeIntScalar;
        // The store is reached through a const Interpreter here, but TryExecuteLine writes the
        // assignment through this pointer.
        plan.variable = isInt ? static_cast<void*>(const_cast<int32_t*>(&in.store.intVars[first->code]))
                              : static_cast<void*>(const_cast<float*>(&in.store.floatVars[first->code]));
        plan.kind = isInt ? LineKind::AssignInt : LineKind::AssignFloat;
        return plan;
    }
    if (first->type != kTypeInfoIf && first->type != kTypeInfoLoop) return plan;
    // The condition: a token stepped over, an expression, the operator, an expression. Words
    // stepped onto outside the programs must not be ones that NextToken would evaluate.
    const WordEntry* open = at(1);
    // ReadCondition steps onto the opening token outside any program, so it must be a word that
    // NextToken only records (type below kTypeFunction).
    if (!open || open->type >= kTypeFunction) return plan;
    plan.left = ProgramAt(in, base + 1);
    if (plan.left < 0) return plan;
    const int leftSteps = programs_[static_cast<size_t>(plan.left)].steps;
    // For `if (a < 3)` the tokens sit at offsets 0 to 4 and the left side takes 1 step. The
    // operator is then at offset 3 and the right side starts from base + 3 with 1 step, so
    // endIndex is 4, on the `3`.
    const WordEntry* op = at(2 + leftSteps);
    if (!op || op->type >= kTypeFunction) return plan;
    plan.right = ProgramAt(in, base + 2 + leftSteps);
    if (plan.right < 0) return plan;
    finish(plan.right, 2 + leftSteps, op);
    plan.opCode = op->code;
    plan.record = first->code;
    plan.kind = first->type == kTypeInfoIf ? LineKind::If : LineKind::Loop;
    return plan;
}

bool ExpressionCache::TryExecuteLine(Interpreter& in) {
    const int line = in.Line();
    LinePlan& plan = lines_[static_cast<size_t>(line)];
    // Each line is planned once until Clear, including a line found Slow.
    if (plan.kind == LineKind::Unknown) plan = PlanLine(in, line);
    if (plan.kind == LineKind::Slow) return false;
    // right stays 0 for an assignment, whose plan has no right program.
    double left, right = 0;
    // Both sides run before any state changes, so a division by zero in either leaves the whole
    // line to the walk.
    if (!Run(programs_[static_cast<size_t>(plan.left)], left)) return false;
    if (plan.right >= 0 && !Run(programs_[static_cast<size_t>(plan.right)], right)) return false;
    in.tokenIndex = plan.endIndex;
    in.currentTokenType = plan.endType;
    in.currentTokenCode = plan.endCode;
    switch (plan.kind) {
        // ToInt32 gives INT32_MIN for a value outside the int32 range or not a number.
        case LineKind::AssignInt:
            *static_cast<int32_t*>(plan.variable) = Interpreter::ToInt32(left);
            return true;
        case LineKind::AssignFloat:
            *static_cast<float*>(plan.variable) = static_cast<float>(left);
            return true;
        case LineKind::If:
            // CompareValues gives -1 for a code that is not a comparison, which ConditionIf
            // receives as the no-comparison result.
            ConditionIf(in, plan.record, Interpreter::CompareValues(left, plan.opCode, right));
            return true;
        case LineKind::Loop:
            ConditionLoop(in, plan.record, Interpreter::CompareValues(left, plan.opCode, right));
            return true;
        default:
            return false;
    }
}

}  // namespace kestrin
