// Expression evaluation by recursive descent directly on the token list, one token of look-ahead.
#include <cmath>
#include <cstdio>

#include "interpreter/internal.h"

namespace kestrin {
namespace {

// The word after the current token, or a word of no type when the token list ends there.
const WordEntry& LookAhead(const Interpreter& in) {
    static const WordEntry kNone{"", 99, 0, nullptr};
    const int line = in.Line();
    if (line < 0 || static_cast<size_t>(line) >= in.tokens.lineStart.size()) return kNone;
    const int start = in.tokens.lineStart[static_cast<size_t>(line)];
    const int pos = start + in.tokenIndex + 1;
    if (start < 0 || pos < 0 || pos >= in.tokens.count) return kNone;
    return in.Word(in.tokens.list[static_cast<size_t>(pos)]);
}

double EvalSum(Interpreter& in, int flag);

double EvalFactor(Interpreter& in, int flag) {
    const WordEntry& next = LookAhead(in);
    switch (next.type) {
        case kTypeOperator:
            if (next.code == kOpPlus) {
                in.NextToken();
                return EvalFactor(in, flag);
            }
            if (next.code == kOpMinus) {
                in.NextToken();
                return -1.0 * EvalFactor(in, flag);
            }
            if (next.code == kOpOpenParen) {
                in.NextToken();
                const double value = EvalSum(in, flag);
                in.NextToken();  // onto the closing parenthesis, which is not tested
                return value;
            }
            return 0.0;
        case kTypeFunction:
        case kTypeIntScalar:
        case kTypeLongScalar:
        case kTypeFloatScalar:
        case kTypeIntArray:
        case kTypeLongArray:
        case kTypeFloatArray:
        case kTypeNumber:
            return in.NextToken();
        default:
            return 0.0;
    }
}

double EvalProduct(Interpreter& in, int flag) {
    double value = EvalFactor(in, flag);
    for (uint32_t op; (op = in.NextTokenCode()) == kOpTimes || op == kOpDivide;) {
        in.NextToken();
        const double factor = EvalFactor(in, flag);
        if (op == kOpTimes) {
            value *= factor;
            continue;
        }
        if (factor == 0.0) {
            // The division and the rest of this product are dropped; the value so far stands.
            in.ReportError(4802);
            return value;
        }
        value /= factor;
    }
    return value;
}

double EvalSum(Interpreter& in, int flag) {
    double value = EvalProduct(in, flag);
    for (uint32_t op; (op = in.NextTokenCode()) == kOpPlus || op == kOpMinus;) {
        in.NextToken();
        const double term = EvalProduct(in, flag);
        value = op == kOpPlus ? value + term : value - term;
    }
    return value;
}

}  // namespace

uint32_t Interpreter::NextTokenCode() const { return LookAhead(*this).code; }

double Interpreter::EvalExpression(int flag) { return EvalSum(*this, flag); }

int Interpreter::CompareValues(double left, uint32_t op, double right) {
    switch (op) {
        case kOpGreater: return left > right;
        case kOpLess: return left < right;
        case kOpGreaterEqual: return !(left < right);
        case kOpLessEqual: return left <= right;
        case kOpEqual: return left == right;
        case kOpNotEqual: return left != right;
        default: return -1;
    }
}

int Interpreter::CheckRange(int low, int value, int high) {
    if (low <= value && value <= high) return value;
    char text[64];
    std::snprintf(text, sizeof text, "%d <= %d <= %d", low, value, high);
    ReportError(4900, text);
    return 0;
}

int Interpreter::ReadCondition() {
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

int32_t Interpreter::ToInt32(double v) {
    if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;  // also not-a-number
    return static_cast<int32_t>(v);
}

}  // namespace kestrin
