#pragma once
// A cache of compiled expressions and lines. Most expressions of a sequence are made only of numbers, plain
// variables, signs, the four operators and parentheses: how the evaluator walks their tokens is fixed
// by the token list alone, and so is the result for given variable values. Such an expression is
// compiled once, at its first evaluation, into a small stack program that gives the same value (the
// same operations in the same order) and leaves the same token state behind. Anything whose walk
// depends on a run (functions, arrays, accessors, a division by zero) takes the evaluator's path.
#include <cstdint>
#include <vector>

namespace kestrin {

class Interpreter;

class ExpressionCache {
public:
    // Forgets everything (after a new token list is built).
    void Clear();
    // Evaluates the expression that starts after the current token when it is a cached or
    // cacheable one; false (nothing changed) when the evaluator must do it.
    [[nodiscard]] bool TryEvaluate(Interpreter& in, double& value);
    // Executes the current line (CurrentLine set, TokenIndex -1) when it is an assignment of a
    // cacheable expression to a plain variable, or an if or loop whose condition compares two
    // cacheable expressions, exactly as ExecuteNextLine would; false (nothing changed) otherwise.
    [[nodiscard]] bool TryExecuteLine(Interpreter& in);

    enum class OpKind : uint8_t { Constant, IntVar, FloatVar, Add, Sub, Mul, Div, Negate };
    struct Op {
        OpKind kind;
        double constant;
        const void* variable;
    };
    struct Program {
        std::vector<Op> ops;
        int steps = 0;              // tokens the evaluator steps onto
        uint32_t lastType = 0;      // type and code of the last of them
        uint32_t lastCode = 0;
    };

    enum class LineKind : uint8_t { Unknown, Slow, AssignInt, AssignFloat, If, Loop };
    struct LinePlan {
        LineKind kind = LineKind::Unknown;
        uint32_t opCode = 0;            // the comparison of a condition
        uint32_t record = 0;            // IfRecord or LoopRecord
        int32_t left = -1, right = -1;  // programs: the right side, or the two sides of a condition
        void* variable = nullptr;       // the assigned variable
        int endIndex = 0;               // TokenIndex after the line
        uint32_t endType = 0, endCode = 0;
    };

private:
    // Index of the program of the expression that starts after absolute token `base`, or -1.
    int32_t ProgramAt(const Interpreter& in, int base);
    LinePlan PlanLine(const Interpreter& in, int line);

    static constexpr int32_t kUnknown = -1;
    static constexpr int32_t kNotSimple = -2;

    std::vector<int32_t> index_;    // by the absolute token position where an expression starts
    std::vector<Program> programs_;
    std::vector<LinePlan> lines_;   // by line number
};

}  // namespace kestrin
