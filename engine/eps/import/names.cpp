/*
 * Turns an operator number into its fixed name through one constant array in which a name's
 * position is its number. A lookup is a bounds check and an index, so nothing is built, hashed or
 * allocated at run time. The object code uses the result in two ways: as the text an operator
 * converts to, and as the dictionary key an operator object stands for. The order of the array is
 * therefore an agreement with the code that dispatches on the numbers.
 */
#include "engine/eps/import/names.hpp"

namespace tindrel_eps::import {
namespace {
// Order is the contract: "pop" is 0, "exch" is 1 and "[" is 9. Inserting, removing or moving a
// name shifts the numbers of those after it, so a new name belongs at the end, together with a
// higher kOperatorCount. More names than kOperatorCount fail to compile, but fewer do not: the
// remaining elements become empty views, and their numbers would silently yield an empty name.
constexpr std::array<std::string_view, kOperatorCount> kNames = {
    "pop", "exch", "dup", "copy", "index", "roll", "clear", "count", "mark", "[", "]", "<<", ">>", "cleartomark",
    "counttomark", "add", "sub", "mul", "div", "idiv", "mod", "neg", "abs", "sqrt", "sin", "cos", "atan", "exp",
    "ln", "log", "round", "floor", "ceiling", "truncate", "cvi", "cvr", "rand", "srand", "rrand", "eq", "ne",
    "gt", "ge", "lt", "le", "and", "or", "xor", "not", "bitshift", "true", "false", "null", "exec", "if",
    "ifelse", "for", "repeat", "loop", "exit", "forall", "stopped", "stop", "quit", "countexecstack", "type",
    "cvx", "cvlit", "xcheck", "cvn", "cvs", "cvrs", "readonly", "executeonly", "noaccess", "rcheck", "wcheck",
    "array", "packedarray", "setpacking", "currentpacking", "length", "get", "put", "getinterval", "putinterval",
    "aload", "astore", "string", "search", "anchorsearch", "dict", "maxlength", "begin", "end", "def", "load",
    "store", "known", "where", "undef", "currentdict", "countdictstack", "dictstack", "systemdict", "userdict",
    "globaldict", "statusdict", "errordict", "$error", "internaldict", "bind", "save", "restore", "setglobal",
    "currentglobal", "vmstatus", "version", "product", "realtime", "usertime", "print", "=", "==", "pstack",
    "stack", "flush", "gsave", "grestore", "grestoreall", "initgraphics", "gstate", "currentgstate", "setgstate",
    "setlinewidth", "currentlinewidth", "setlinecap", "currentlinecap", "setlinejoin", "currentlinejoin",
    "setmiterlimit", "currentmiterlimit", "setdash", "currentdash", "setgray", "currentgray", "setrgbcolor",
    "currentrgbcolor", "sethsbcolor", "setcmykcolor", "currentcmykcolor", "setcolorspace", "currentcolorspace",
    "setcolor", "currentcolor", "setpattern", "makepattern", "setoverprint", "currentoverprint", "setflat",
    "currentflat", "setscreen", "sethalftone", "settransfer", "setcolortransfer", "setblackgeneration",
    "setundercolorremoval", "setcolorrendering", "setsmoothness", "setstrokeadjust", "currentstrokeadjust",
    "setpagedevice", "currentpagedevice", "setuserparams", "setsystemparams", "currentuserparams",
    "currentsystemparams", "setobjectformat", "showpage", "copypage", "erasepage", "currentscreen",
    "setcolorscreen", "currenthalftone", "currenttransfer", "currentcolortransfer", "currentblackgeneration",
    "currentundercolorremoval", "setcachelimit", "ucache", "setucacheparams", "findencoding", "matrix",
    "identmatrix", "defaultmatrix", "currentmatrix", "setmatrix", "initmatrix", "concat", "concatmatrix",
    "translate", "scale", "rotate", "transform", "itransform", "dtransform", "idtransform", "invertmatrix",
    "newpath", "currentpoint", "moveto", "rmoveto", "lineto", "rlineto", "curveto", "rcurveto", "arc", "arcn",
    "arct", "arcto", "closepath", "flattenpath", "reversepath", "pathbbox", "clippath", "initclip", "clip",
    "eoclip", "rectclip", "clipsave", "cliprestore", "fill", "eofill", "stroke", "rectfill", "rectstroke",
    "shfill", "image", "imagemask", "colorimage", "currentfile", "filter", "readhexstring", "readstring",
    "readline", "flushfile", "closefile", "file", "eexec", "findfont", "scalefont", "makefont", "setfont",
    "selectfont", "currentfont", "definefont", "undefinefont", "findresource", "defineresource",
    "undefineresource", "resourcestatus", "resourceforall", "show", "ashow", "widthshow", "awidthshow", "xshow",
    "yshow", "xyshow", "kshow", "cshow", "glyphshow", "stringwidth", "charpath", "setcachedevice",
    "setcharwidth", "setcachedevice2", "rootfont", "execform", "nulldevice", "pdfmark", "status", "token",
    "bytesavailable", "resetfile", "write", "writestring", "writehexstring", "echo", "strokepath", "pathforall",
    "currenthsbcolor", "currentcolorrendering", "findcolorrendering", "currentcolorscreen", "currentsmoothness",
    "sethalftonephase", "currenthalftonephase", "setdevparams", "currentdevparams", "gcheck", "scheck",
    "currentshared", "setshared", "cleardictstack", "execstack", "setcacheparams", "currentcacheparams",
    "cachestatus", "ucachestatus", "setvmthreshold", "vmreclaim", "startjob", "currentobjectformat", "revision",
    "serialnumber", "read", "fileposition", "setfileposition", "deletefile", "renamefile", "run", "ufill",
    "ueofill", "ustroke", "uappend", "upath", "setbbox",
};
}  // namespace

// The views point at string literals, so a result stays valid for the whole run and can be kept
// without a copy, as the key view of an operator does. The check admits 0 to 327; from 328 on the
// caller gets a view of length 0 instead of a read past the array, and has to treat that as no
// name.
std::string_view builtin_name(std::uint16_t number) {
  return number < kOperatorCount ? kNames[number] : std::string_view{};
}

}  // namespace tindrel_eps::import
