// Expression evaluation by recursive descent directly on the token list, one token of look-ahead.
#include <cmath>
#include <cstdio>

#include "interpreter/internal.h"

namespace kestrin {

// NextToken lives with the evaluator so that the two can be optimised together: they are the
// interpreter's hot path.
double Interpreter::NextToken() {
    ++tokenIndex;
    const WordEntry* e = TokenAt(0);
    if (!e) return 0.0;
    currentTokenType = e->type;
    currentTokenCode = e->code;
    // Ordered by frequency; each handler call is the last thing done so that it can be a tail call.
    if (e->type < kTypeFunction) return 0.0;
    if (e->type == kTypeNumber || e->type == kTypeString) return e->handler(*this, static_cast<int32_t>(e->code));
    if (e->type > kTypeString) return 0.0;
    if (e->type == kTypeFunction) return e->handler(*this, 0);
    if (e->type <= kTypeText) return e->handler(*this, NextTokenCode() == kOpAssign);
    return ArrayElement(*e);
}

double Interpreter::ArrayElement(const WordEntry& e) {
    NextToken();  // over the opening bracket
    const int index = CheckRange(0, ToInt32(EvalExpression(0)), cap::kArrayElements - 1);
    // A word where the closing bracket should be runs its handler here: without the bracket,
    // `b[3 debug_array[5]` reads debug_array first.
    NextToken();  // over the closing bracket
    // Set last, just before the handler takes them: an array read inside the index or in place
    // of the bracket changes neither.
    currentArrayIndex = index;
    currentArrayCode = e.code;
    return e.handler(*this, NextTokenCode() == kOpAssign);
}

namespace {

double EvalSum(Interpreter& in, int flag);

double EvalFactor(Interpreter& in, int flag) {
    const WordEntry* next = in.TokenAt(1);
    if (!next) return 0.0;
    switch (next->type) {
        case kTypeOperator:
            if (next->code == kOpPlus) {
                in.NextToken();
                return EvalFactor(in, flag);
            }
            if (next->code == kOpMinus) {
                in.NextToken();
                return -1.0 * EvalFactor(in, flag);
            }
            if (next->code == kOpOpenParen) {
                in.NextToken();
                const double value = EvalSum(in, flag);
                in.NextToken();  // onto the closing parenthesis, which is not tested
                return value;
            }
            return 0.0;
        case kTypeNumber:
            // What NextToken would do for a literal, without its dispatch.
            ++in.tokenIndex;
            in.currentTokenType = kTypeNumber;
            in.currentTokenCode = next->code;
            return in.store.constants[next->code];
        case kTypeIntScalar:
            if (next->handler == IntVariable) {
                // A plain read of an int variable, as NextToken and its handler would make it.
                const WordEntry* after = in.TokenAt(2);
                if (after && after->code == kOpAssign) return in.NextToken();
                ++in.tokenIndex;
                in.currentTokenType = kTypeIntScalar;
                in.currentTokenCode = next->code;
                return in.store.intVars[next->code];
            }
            return in.NextToken();
        case kTypeFunction:
        case kTypeLongScalar:
        case kTypeFloatScalar:
        case kTypeIntArray:
        case kTypeLongArray:
        case kTypeFloatArray:
            return in.NextToken();
        default:
            return 0.0;
    }
}

// Leaves in `next` the code of the token after the product, which EvalSum tests next.
double EvalProduct(Interpreter& in, int flag, uint32_t& next) {
    double value = EvalFactor(in, flag);
    for (uint32_t op; (op = next = in.NextTokenCode()) == kOpTimes || op == kOpDivide;) {
        in.NextToken();
        const double factor = EvalFactor(in, flag);
        if (op == kOpTimes) {
            value *= factor;
            continue;
        }
        if (factor == 0.0) {
            // The division and the rest of this product are dropped; the value so far stands.
            in.ReportError(4802);
            next = in.NextTokenCode();
            return value;
        }
        value /= factor;
    }
    return value;
}

double EvalSum(Interpreter& in, int flag) {
    uint32_t op;
    double value = EvalProduct(in, flag, op);
    while (op == kOpPlus || op == kOpMinus) {
        in.NextToken();
        const uint32_t sign = op;
        const double term = EvalProduct(in, flag, op);
        value = sign == kOpPlus ? value + term : value - term;
    }
    return value;
}

}  // namespace

[[gnu::flatten]] double Interpreter::EvalExpression(int flag) {
    return EvalSum(*this, flag);
}

int Interpreter::CheckRange(int low, int value, int high) {
    if (low <= value && value <= high) return value;
    char text[64];
    std::snprintf(text, sizeof text, "%d <= %d <= %d", low, value, high);
    ReportError(4900, text);
    return 0;
}

[[gnu::flatten]] int Interpreter::ReadCondition() {
    NextToken();  // onto the opening parenthesis, not tested
    const double left = EvalExpression(1);
    NextToken();
    const uint32_t op = currentTokenCode;
    const double right = EvalExpression(1);
    return CompareValues(left, op, right);
}

void Interpreter::ReadArguments(int count, double* values) {
    NextToken();
    for (int i = 0; i < count; ++i) {
        values[i] = EvalExpression(1);
        NextToken();
    }
}


}  // namespace kestrin
