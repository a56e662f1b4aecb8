#pragma once
// What loading a sequence gives, by name: the sequence is loaded, or why it is not. The refusals of
// the load-time handlers (definition and structure words) use the same names; the tokenizer reports
// them with the error codes of the table below.

namespace kestrin {

enum class LoadResult : int {
    kOk = 0,
    kFileUnreadable,      // a file (the sequence or one it includes) cannot be read; nothing is reported
    kSubfileSyntax,       // a SUBFILE name not enclosed in double quotes
    kSubfileNameTooLong,
    kSubfileMissing,      // the file a SUBFILE line names does not exist
    kReported,            // refused where the fault was found, which reported it
    // refusals of the definition words
    kNameNotLetter,
    kDefinedTwice,
    kDefInsideDef,        // a DEF in the body of another DEF
    // refusals of the structure words
    kIfTooDeep,
    kIfUnpaired,          // else or endif without an open if
    kLoopTooDeep,
    kLoopUnpaired,        // break, continue or endloop without an open loop
    kSubNameNotLetter,
    kSubNotFound,         // a gosub whose sub is missing
    kEndsubMissing,
    kEndsubOutsideSub,
    kSubDefinedTwice,
    kSubNameTooLong,
};

struct LoadError {
    LoadResult result;
    int code;
};

// The error code reported for each result; the others report nothing (kOk, kFileUnreadable) or have
// reported already (kReported).
inline constexpr LoadError kLoadErrors[] = {
    {LoadResult::kSubfileSyntax, 4603},     {LoadResult::kSubfileNameTooLong, 4604},
    {LoadResult::kSubfileMissing, 4002},    {LoadResult::kNameNotLetter, 4600},
    {LoadResult::kDefinedTwice, 4601},      {LoadResult::kDefInsideDef, 4602},
    {LoadResult::kIfTooDeep, 4712},         {LoadResult::kIfUnpaired, 4713},
    {LoadResult::kLoopTooDeep, 4710},       {LoadResult::kLoopUnpaired, 4711},
    {LoadResult::kSubNameNotLetter, 4700},  {LoadResult::kSubNotFound, 4701},
    {LoadResult::kEndsubMissing, 4703},     {LoadResult::kEndsubOutsideSub, 4707},
    {LoadResult::kSubDefinedTwice, 4702},   {LoadResult::kSubNameTooLong, 4705},
};

// The code of `result` in kLoadErrors, 0 when it has none.
[[nodiscard]] constexpr int LoadErrorCode(LoadResult result) {
    for (const LoadError& e : kLoadErrors)
        if (e.result == result) return e.code;
    return 0;
}

}  // namespace kestrin
