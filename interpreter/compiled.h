#pragma once
// Compiled lines. After a load every line is compiled, at its first execution, into one fixed-size
// instruction: a specialised form for the common shapes (assignments, loop and if conditions, the
// jumps of the structure words, gosub and return) with direct pointers to the variables, and
// expressions as small stack programs. A line is compiled only when the token walk it replaces is
// fixed by its tokens alone, and a compiled line gives the same values, jumps, errors and token
// state as the walk. Everything else, and any run-time fault (a division by zero, an index out of
// range, a call stack that is full, a return at call depth 0), is left to the walk, which is the
// reference: a compiled line changes nothing before it knows that it completes.
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "interpreter/zeroed_array.h"

namespace kestrin {

class Interpreter;

class CompiledLines {
public:
    // Forgets every compiled line; the next load has `lines` lines (terminator line included).
    void Reset(int lines);
    // With `walkOnly` every line takes the token walk (the reference the compiled lines are tested against).
    void SetWalkOnly(bool walkOnly);
    // Runs compiled lines from `line` on, each leaving CurrentLine on itself or, for a jump, on the
    // line before the next. Stops after one line with `oneLine`, or after the line that finds the
    // attention flag set, and gives -1; or gives the line that needs the walk (nothing of it done).
    int RunFrom(Interpreter& in, int line, bool oneLine);
    // Writes the token state the last compiled line left behind, which is kept only as a pointer
    // to its instruction until a reader needs it.
    void SyncTokenState(Interpreter& in);

    enum class Code : uint8_t { End, Const, Int, Float, IntElement, FloatElement, Negate, Add, Sub, Mul, Div };
    struct Op {
        Code code;
        uint32_t array = 0;  // the array's code: what an element read leaves in CurrentArrayCode
        union {
            double constant;
            const int32_t* ints;
            const float* floats;
        };
    };

    enum class Form : uint8_t {
        Unknown, Walk, Nop, Jump, Else, Gosub, Return, If, Loop, LoopIntBelowConst,
        AssignInt, AssignFloat, AddIntConst, AddIntImmediate, AddFloatConst, AssignIntElement, AssignFloatElement,
        Print, IfIntConst,
    };
    struct Instruction {
        Form form = Form::Unknown;
        uint8_t compare = 0;      // the comparison of a condition
        int32_t target = 0;       // a jump's line (a loop's end), a record number, or a print's plan
        uint32_t left = 0;        // programs: the right side, an element's index, a condition's sides
        uint32_t right = 0;
        void* variable = nullptr; // an assignment's variable, or an array's first element
        double constant = 0;      // AddIntConst, AddFloatConst, IfIntConst
        int64_t immediate = 0;    // LoopIntBelowConst's bound, AddIntImmediate's addend, IfIntConst's line if false
        uint32_t array = 0;       // the assigned array's code
        // The token state the walk leaves after the line.
        int32_t endIndex = 0;
        uint32_t endType = 0, endCode = 0;
    };

    static_assert(std::is_trivially_copyable_v<Instruction> && std::is_trivially_destructible_v<Instruction>);

    // A print item as its first token decides it: a literal's text (or the "&" and "#" marks), or an
    // expression formatted as an int, as an int when whole (a number first), or as a float.
    enum class Piece : uint8_t { Text, Hex, Hold, Int, Number, Float };
    struct PrintPiece {
        Piece kind;
        uint32_t program = 0;
        std::string text;
    };

private:
    Instruction Compile(Interpreter& in, int line);
    bool Evaluate(Interpreter& in, uint32_t program, double& value) const;
    bool Run(Interpreter& in, int line, const Instruction& c, int& next);
    bool RunPrint(Interpreter& in, const std::vector<PrintPiece>& pieces);

    // Zeroed memory is a line not compiled yet (Form::Unknown): a large sequence's pages are
    // touched only where lines run.
    ZeroedArray<Instruction> lines_;
    std::vector<Op> ops_;
    std::vector<std::vector<PrintPiece>> prints_;
    std::string printScratch_;  // the print line being built
    const Instruction* pending_ = nullptr;  // whose token state SyncTokenState writes
    bool walkOnly_ = false;
    friend class LineCompiler;
};

}  // namespace kestrin
