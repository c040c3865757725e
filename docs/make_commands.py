#!/usr/bin/env python3
"""Writes docs/commands.md, the reference of the native commands, from the sources themselves: the
command table (src/commands/table.cpp) for names and modes, and the wrappers and the readers they call
(every function of src/ that takes the call) for arguments, states, raw bodies, x- headers, the sign-in
gate, per-call channels and the kind of answer. Events are every emit() of src/.

  make_commands.py OUT.md          write the reference
  make_commands.py --check FILE    exit 1 when FILE is not what the sources make now
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SRC = ROOT / "src"

TYPE_NAMES = [
    (r"^std::string$", "text"),
    (r"^bool$", "boolean"),
    (r"^float$", "number (32-bit float)"),
    (r"^double$", "number"),
    (r"^std::uint32_t$", "integer (unsigned 32-bit)"),
    (r"^std::uint64_t$", "integer (unsigned 64-bit)"),
    (r"^std::int64_t$", "integer (64-bit)"),
    (r"^tl::json::Value$", "JSON value"),
    (r"^std::vector<Filter>$", "array of {name, extensions}"),
    (r"pointer_type$", "pointer {x, y, r, down} (rigid runs: {x, y, down})"),
]


def type_text(t):
    t = t.strip()
    m = re.fullmatch(r"std::optional<(.*)>", t)
    if m:
        return type_text(m.group(1)) + ", optional (absent or null)"
    for pattern, name in TYPE_NAMES:
        if re.search(pattern, t):
            return name
    return t


def strip_comments(text):
    text = re.sub(r"//[^\n]*", "", text)
    return re.sub(r"/\*.*?\*/", "", text, flags=re.S)


def body_at(text, open_brace):
    depth = 0
    for i in range(open_brace, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth == 0:
                return text[open_brace + 1 : i]
    return text[open_brace + 1 :]


def sources():
    files = sorted(SRC.rglob("*.cpp")) + sorted(SRC.rglob("*.hpp"))
    return {p: strip_comments(p.read_text(encoding="utf-8")) for p in files}


def string_constants(texts):
    consts = {}
    for text in texts.values():
        for m in re.finditer(r'constexpr\s+(?:const\s+)?(?:char\s*\*|std::string_view)\s*(?:const\s+)?(\w+)\s*=\s*"([^"]*)"', text):
            consts[m.group(1)] = m.group(2)
    return consts


def call_functions(texts):
    """Functions that take the call: name -> (parameter name, body). Templates and overloads merge."""
    funcs = {}
    sig = re.compile(r"(?:^|\n)[^\n;{}()]*?\b(\w+)\s*\(([^()]*?(?:const\s+)?(?:tl::shell::)?Invocation\s*&\s*(\w+)[^()]*)\)\s*(?:->[^{;]*)?\{")
    for text in texts.values():
        for m in sig.finditer(text):
            name, param = m.group(1), m.group(3)
            funcs.setdefault(name, []).append((param, body_at(text, m.end() - 1)))
    return funcs


def all_functions(texts):
    """Every function body of src/ by name (any signature), for following the sign-in gate."""
    funcs = {}
    sig = re.compile(r"(?:^|\n)[^\n;{}()]*?\b(\w+)\s*\(([^()]*(?:\([^()]*\)[^()]*)*)\)\s*(?:const\s*)?(?:->[^{;]*)?\{")
    for text in texts.values():
        for m in sig.finditer(text):
            if m.group(1) in ("if", "for", "while", "switch", "catch", "return"):
                continue
            funcs.setdefault(m.group(1), []).append(body_at(text, m.end() - 1))
    return funcs


def gated(body, bodies, depth, seen):
    """True when `body` or a function it calls (a few calls deep) checks the sign-in."""
    if "require_signed_in(" in body:
        return True
    if depth == 0:
        return False
    for callee in set(re.findall(r"\b(\w+)\s*\(", body)):
        if callee in seen or callee not in bodies:
            continue
        seen.add(callee)
        if any(gated(b, bodies, depth - 1, seen) for b in bodies[callee]):
            return True
    return False


def split_params(params):
    """Parameter names of a parameter list, in order ("" where a parameter has no name)."""
    out, depth, cur = [], 0, ""
    for ch in params:
        if ch in "<([{":
            depth += 1
        elif ch in ">)]}":
            depth -= 1
        if ch == "," and depth == 0:
            out.append(cur)
            cur = ""
        else:
            cur += ch
    if cur.strip():
        out.append(cur)
    names = []
    for p in out:
        p = p.split("=")[0].strip()
        m = re.search(r"(\w+)\s*$", p)
        names.append(m.group(1) if m and not re.search(r"[&*:<]\s*$", p) and len(p.split()) > 1 else "")
    return names


def split_args(args):
    out, depth, cur, quote = [], 0, "", False
    for ch in args:
        if ch == '"':
            quote = not quote
        if not quote:
            if ch in "<([{":
                depth += 1
            elif ch in ">)]}":
                depth -= 1
        if ch == "," and depth == 0 and not quote:
            out.append(cur.strip())
            cur = ""
        else:
            cur += ch
    if cur.strip():
        out.append(cur.strip())
    return out


def definitions(texts):
    """name -> [(parameter names, body, return type)] for every function of src/."""
    defs = {}
    sig = re.compile(r"(?:^|\n)([^\n;{}()]*?)\b(\w+)\s*\(([^()]*(?:\([^()]*\)[^()]*)*)\)\s*(?:const\s*)?(?:->[^{;]*)?\{")
    for path, text in texts.items():
        for m in sig.finditer(text):
            if m.group(2) in ("if", "for", "while", "switch", "catch", "return"):
                continue
            defs.setdefault(m.group(2), []).append(
                (split_params(m.group(3)), body_at(text, m.end() - 1), m.group(1), str(path.relative_to(SRC))))
    return defs


FREE_CALL = re.compile(r"(?<![.>\w])((?:\w+::)*)(\w+)\s*\(")


def chosen(defs, qualifier, callee, caller, includes):
    """The definitions a call `qualifier::callee(` from the file `caller` may reach: those in the
    qualifier's folder, else in the caller's folder, else in a file whose header the caller includes,
    else all of that name."""
    found = defs.get(callee, [])
    if len(found) < 2:
        return found
    ns = [q for q in qualifier.split("::") if q and q not in ("app_lib", "tl", "std")]
    folder = caller.rsplit("/", 1)[0] if "/" in caller else ""
    tries = [
        [d for d in found if ns and any(d[3].startswith(n + "/") for n in ns)],
        [d for d in found if (d[3].rsplit("/", 1)[0] if "/" in d[3] else "") == folder],
        [d for d in found if "src/" + d[3].rsplit(".", 1)[0] + ".hpp" in includes.get(caller, "")],
    ]
    for t in tries:
        if t:
            return t
    # Overloads in unrelated files: which one the call reaches is not told by its name.
    return found if len({d[3] for d in found}) == 1 else []


def compared_values(var, body, defs, depth, seen):
    """The texts `var` is compared with in `body` and in the functions it is handed to: (values,
    closed), closed when a value outside them is refused."""
    values, closed = [], False
    # A copy made of it (auto lower = lowercase(name)) is the same text for this purpose.
    names = [var] + re.findall(r"\b(\w+)\s*=\s*\w+\(\s*" + re.escape(var) + r"\s*\)", body)
    for name in names:
        v = re.escape(name)
        for m in re.finditer(r"\*?\b" + v + r"(?:\.\w+)?\s*(==|!=)\s*\"([^\"]*)\"|\"([^\"]*)\"\s*(==|!=)\s*\*?\b" + v + r"\b"
                             r"|\b" + v + r"\.ends_with\(\s*\"([^\"]*)\"\s*\)", body):
            if m.group(5) is not None:
                lit, op = "…" + m.group(5), "=="
            else:
                lit, op = (m.group(2) if m.group(2) is not None else m.group(3)), (m.group(1) or m.group(4))
            if lit not in values:
                values.append(lit)
            tail = body[m.end():m.end() + 300]
            # Refused unless it is one of them: `!= … return std::unexpected`, or `== … return {};` with
            # the refusal after.
            if op == "!=" and re.match(r"[^;]*?\)\s*return\s+std::unexpected", tail, flags=re.S):
                closed = True
            if op == "==" and re.match(r"[^;]*?\)\s*return\s*\{\s*\}\s*;", tail, flags=re.S):
                closed = True
    if depth == 0:
        return values, closed
    v = re.escape(var)
    for m in re.finditer(r"\b(\w+)\s*\(", body):
        callee = m.group(1)
        if callee in seen or callee not in defs:
            continue
        inner = body_at(body.replace("(", "{").replace(")", "}"), m.end() - 1)
        if not re.search(r"\b" + v + r"\b", inner):
            continue
        args = split_args(inner)
        for pos, a in enumerate(args):
            if not re.fullmatch(r"\*?\s*" + v, a):
                continue
            for params, cbody, _, _ in defs[callee]:
                if pos < len(params) and params[pos]:
                    vals, cl = compared_values(params[pos], cbody, defs, depth - 1, seen | {callee})
                    for x in vals:
                        if x not in values:
                            values.append(x)
                    closed = closed or cl
    return values, closed


def record_readers(texts):
    """Reader function -> record name ((file, name) and name alone), and record name -> [(field,
    statement, file)] from every record_fields(v, "Name", {"a", "b"}) of src/."""
    readers, records = {}, {}
    sig = re.compile(r"(?:^|\n)[^\n;{}()]*?\b(\w+)\s*\(([^()]*)\)\s*(?:->[^{;]*)?\{")
    for path, text in texts.items():
        for m in sig.finditer(text):
            body = body_at(text, m.end() - 1)
            r = re.search(r'record_fields\(\s*\w+\s*,\s*"(\w+)"\s*,\s*\{([^}]*)\}', body)
            if not r:
                continue
            name, fields = r.group(1), re.findall(r'"(\w+)"', r.group(2))
            readers[(path, m.group(1))] = name
            readers.setdefault(m.group(1), name)
            if name in records:
                continue
            rest = body[r.end():]
            out = []
            for i, field in enumerate(fields):
                idx = re.compile(r"\[\s*" + str(i) + r"\s*\]")
                stmt = ""
                for st in re.split(r";", rest):
                    if idx.search(st):
                        stmt += st + ";"
                out.append((field, stmt, path))
            records[name] = out
    return readers, records


KIND_WORDS = [
    (r"read_list\([^;]*?\b(read_\w+)", None),
    (r"\bread_rings\b|\bread_loops\b", "array of rings, each an array of [x, y]"),
    (r"\bread_ring\b|\bread_loop\b|\bread_points\b", "array of [x, y]"),
    (r"\bread_obstacles\b", "array of obstacles (as `sources`), optional"),
    (r"\b(?:read_point|optional_point|point_or)\b", "[x, y]"),
    (r"<\s*bool\s*>|\bbool_or\b", "boolean"),
    (r"std::u?int(?:8|16|32|64)_t|\bu32_or\b|\bu64_or\b|\bread_u\d+\b", "integer"),
    (r"\bf32|\bf64|\bdouble\b|\bfloat\b|\bnumber\b", "number"),
    (r"std::string|\btext_or\b|\bread_text\b", "text"),
]


def field_kind(stmt, readers, path):
    def reader(fn):
        return readers.get((path, fn)) or readers.get(fn)
    for pattern, word in KIND_WORDS:
        m = re.search(pattern, stmt)
        if not m:
            continue
        if word is None:
            inner = reader(m.group(1))
            return f"array of {inner}" if inner else "array"
        return word
    for callee in re.findall(r"\b(read_\w+)\b", stmt):
        if reader(callee):
            return reader(callee)
    return "JSON value"


def field_optional(stmt):
    if re.search(r"missing field|required\(|_field\(", stmt):
        return False
    return bool(re.search(r"optional|_or\(|\]\s*&&|\]\s*\)\s*\{|is_null", stmt))


def answer_keys(name, defs, depth, seen, includes, found=None):
    """Keys of the JSON objects that the functions reached from `name` build for their answer (free
    calls only: a method of the same name elsewhere is not followed)."""
    keys = []
    for params, body, ret, where in found if found is not None else defs.get(name, []):
        if re.search(r"json::Value\b|\bValue\b", ret):
            for obj in re.finditer(r"Value::object\(\s*\{", body):
                block = body_at(body, obj.end() - 1)
                for k in re.findall(r'\{\s*"(\w+)"\s*,', "{" + block):
                    if k not in keys:
                        keys.append(k)
            for k in re.findall(r'\.set\(\s*"(\w+)"', body):
                if k not in keys:
                    keys.append(k)
        if depth > 0:
            for m in FREE_CALL.finditer(body):
                callee = m.group(2)
                if callee in seen or callee == name or callee not in defs or callee in ANSWER_STOP:
                    continue
                seen.add(callee)
                for k in answer_keys(callee, defs, depth - 1, seen, includes,
                                     chosen(defs, m.group(1), callee, where, includes)):
                    if k not in keys:
                        keys.append(k)
    return keys


# Helpers every command calls on its way out, and the readers of the arguments: nothing the answer holds.
ANSWER_STOP = {"answer", "answer_bytes", "answer_from_pool", "arg", "state_arg", "channel_arg", "record_fields",
               "invalid_args", "require_signed_in"}

class Facts:
    def __init__(self):
        self.args = []  # (key, type)
        self.states = []
        self.headers = []
        self.raw_body = False
        self.sign_in = False
        self.channels = []
        self.answers = []
        self.values = {}  # argument or header -> (values, closed)
        self.pending = []  # (argument or header, variable, body[, helper]) to follow
        self.json_vars = []
        self.records = []  # record names read from JSON value arguments
        self.answer_keys = []

    def add(self, lst, item):
        if item not in lst:
            lst.append(item)


def scan(name, funcs, consts, facts, seen, param_override=None):
    if name in seen or name not in funcs:
        return
    seen = seen | {name}
    for param, body in funcs[name]:
        p = re.escape(param_override or param)
        token = re.compile(
            r"(?P<arg>\barg<(?P<atype>(?:[^<>]|<(?:[^<>]|<[^<>]*>)*>)*)>\(\s*" + p + r"\s*,\s*(?P<akey>\"[^\"]*\"|\w+)\s*\))"
            r"|(?P<state>\bstate_arg<[^;]*?>\(\s*" + p + r"\s*,\s*\"(?P<skey>[^\"]*)\"\s*\))"
            r"|(?P<chan>\bchannel_arg\(\s*" + p + r"\s*,\s*\"(?P<ckey>[^\"]*)\"\s*\))"
            r"|(?P<header>\b" + p + r"\.header\(\s*(?P<hkey>\"[^\"]*\"|\w+)\s*\))"
            r"|(?P<raw>\b" + p + r"\.payload\.raw\(\))"
            r"|(?P<gate>\brequire_signed_in\()"
            r"|(?P<null>\breply\.resolve_null\(\))"
            r"|(?P<bytes>\b(?:reply\.bytes|answer_bytes|answer_from_pool)\()"
            r"|(?P<json>\b(?:reply\.resolve|answer)\()"
            r"|(?P<call>\b(?P<callee>\w+)\s*(?:<[^;(){}]*?>)?\s*\((?P<cargs>[^;{}]*?\b" + p + r"\b[^;{}]*?)\))"
        )
        pos = 0
        while True:
            m = token.search(body, pos)
            if not m:
                break
            pos = m.end()
            if m.group("arg"):
                key = m.group("akey")
                if key.startswith('"'):
                    facts.add(facts.args, (key.strip('"'), type_text(m.group("atype"))))
                    var = re.search(r"TL_PARAM\(\s*(\w+)\s*,\s*$", body[max(0, m.start() - 80):m.start()])
                    if var and "string" in m.group("atype"):
                        facts.pending.append((key.strip('"'), var.group(1), body))
                    elif var and "json::Value" in m.group("atype"):
                        facts.json_vars.append((key.strip('"'), var.group(1), body))
                else:
                    # A loop over keys: for (auto [key, field] : {std::pair{"dx", ...}, {"dy", ...}})
                    head = body[: m.start()]
                    loop = head.rfind("for (")
                    keys = re.findall(r'\{\s*"(\w+)"', head[loop:]) if loop >= 0 else []
                    for k in keys:
                        facts.add(facts.args, (k, type_text(m.group("atype"))))
            elif m.group("state"):
                facts.add(facts.states, m.group("skey"))
            elif m.group("chan"):
                facts.add(facts.channels, m.group("ckey"))
                facts.add(facts.args, (m.group("ckey"), 'per-call channel, "__CHANNEL__:<id>"'))
            elif m.group("header"):
                key = m.group("hkey")
                key = key.strip('"') if key.startswith('"') else consts.get(key, key)
                facts.add(facts.headers, key)
                # The variable the header is read into, through a helper that may give a default.
                line = body[max(0, body.rfind("\n", 0, m.start())):body.find("\n", m.end())]
                var = re.search(r"(\w+)\s*=\s*(?:[\w:]*::)?(\w+)\(\s*" + p + r"\.header", line)
                if var:
                    facts.pending.append((key, var.group(1), body, var.group(2)))
            elif m.group("raw"):
                facts.raw_body = True
            elif m.group("gate"):
                facts.sign_in = True
            elif m.group("null"):
                facts.add(facts.answers, "null")
            elif m.group("bytes"):
                facts.add(facts.answers, "raw bytes")
                pos = m.end()
            elif m.group("json"):
                facts.add(facts.answers, "JSON")
                pos = m.end()
            elif m.group("call"):
                callee = m.group("callee")
                if callee in funcs and callee != name:
                    scan(callee, funcs, consts, facts, seen)
                # Keep reading inside the call's arguments (a reader nested in an answer).
                pos = m.start() + len(callee) + 1


def table(texts):
    text = texts[SRC / "commands" / "table.cpp"]
    return re.findall(r'\{"(\w+)",\s*Mode::(Sync|Async),', text)


def events(texts):
    found = {}
    for path, text in texts.items():
        for m in re.finditer(r'\bemit\w*\(\s*"([^"]+)"', text):
            found.setdefault(m.group(1), set()).add(str(path.relative_to(ROOT)))
    return found


FAMILIES = [
    ("Start-up and icon", ("launch_files", "set_app_icon", "app_icon")),
    ("Sign-in and account", ("cancel_login", "auth_status", "open_login_page", "verify_session", "logout", "nickname_profile")),
    ("Files, library and materials", ("pick_", "read_granted", "write_granted", "library", "material", "reveal_")),
    ("Fonts", ("font",)),
    ("Conversion", ("convert_", "ghostscript")),
    ("Trace", ("trace",)),
    ("Region trace", ("regions_",)),
    ("Physics", ("physics_",)),
    ("Updates", ("update",)),
]


def family(name):
    for title, keys in FAMILIES:
        if any(k in name for k in keys):
            return title
    return "Other"


HEAD = """# Native commands

<!-- Generated by docs/make_commands.py from src/commands/table.cpp and the argument readers of src/.
     Do not edit by hand: `cmake --build --preset dev --target command_reference` remakes it, and the
     test `command_reference.fresh` fails when it is stale. -->

Every command is `POST /ipc/<name>` on the channel of a running `tessaloom` (the `OSTREL_IPC` line:
address and token), with `Authorization: Bearer TOKEN`. Arguments are a JSON object with the camelCase
keys below (`Content-Type: application/json`), read in the order listed: the first missing or wrong one
ends the call with its text. Optional arguments may be absent or null; a record may also be sent as an
array of its field values. Commands marked *raw body* take the bytes as the request body instead
(`Content-Type: application/octet-stream`), with their metadata in the `x-` headers listed. An answer is
JSON, `null`, or raw bytes (`application/octet-stream`); a failure is the status 400 with the failure
text. *Sign-in* commands fail with "로그인이 필요합니다. Tessaloom는 로그인해야 사용할 수 있습니다." unless
the user is signed in. *sync* commands run at once on the main thread, *async* ones as tasks.

Where a reader tells texts apart, the table says which: "one of" lists every value it takes (any other
is refused with its text); "read as" lists the values it tells apart, and any other takes its
remaining case (a `variant` other than `white` is the black icon, an `x-kind` other than `ai` or
`affinity` is read as PostScript or EPS); `….png` stands for any text ending in `.png`. The shapes of the JSON requests are under "Request records";
the keys an answer's objects hold follow each answer.

States (`state`, `grants`, `launch` …) are the program's own managed states, passed by the shell, not by
the caller. A per-call channel argument (`onEvent`) is the text `"__CHANNEL__:<id>"` for an id the caller
picks; the messages of the run then come from `GET /channel/<id>` as server-sent events (open it first,
with `?token=TOKEN` or the header). Application events come from `GET /events`.

## Worked requests

One for each family. Each runs as written in a shell that holds the channel line and the header
(README: "Reach the command channel" for the first two lines; the families marked *sign-in* after
README's "Signing in" road up to `auth_status`):

```sh
read _ url tok < "$XDG_RUNTIME_DIR/com.dunmere.ostrel/channel"
auth=(-H "Authorization: Bearer $tok")
```

`scripts/readme-check` runs every block below on a signed-in instance and checks the start of its
answer (the comment on its last line).

Start-up and icon:

<!-- readme-check: request "black" -->
```sh
curl -s "${auth[@]}" -H 'Content-Type: application/json' -d '{}' $url/ipc/app_icon   # "black"
```

Sign-in and account:

<!-- readme-check: request {"expires_at": -->
```sh
curl -s "${auth[@]}" -H 'Content-Type: application/json' -d '{}' $url/ipc/auth_status   # {"expires_at":…,"signed_in":true,…}
```

Files, library and materials (*sign-in*; a library `kind` is `blocks` or `templates`):

<!-- readme-check: request [] -->
```sh
curl -s "${auth[@]}" -H 'Content-Type: application/json' -d '{"kind":"blocks"}' $url/ipc/list_library   # []
```

Fonts (*sign-in*):

<!-- readme-check: request [{"path": -->
```sh
curl -s "${auth[@]}" -H 'Content-Type: application/json' -d '{}' $url/ipc/list_system_fonts   # [{"path":…,"family":…},…]
```

Conversion (*sign-in*; raw body, `x-kind` says what it is; the PDF comes back as bytes, warnings as
`x-warning` answer headers, percent-encoded):

<!-- readme-check: request %PDF-1.7 -->
```sh
curl -s "${auth[@]}" -H 'Content-Type: application/octet-stream' -H 'x-kind: eps' \\
     --data-binary @tests/account/square.eps $url/ipc/convert_foreign_to_pdf | head -c 8   # %PDF-1.7
```

Trace (raw RGBA body, size in headers, options as JSON in `x-trace`):

<!-- readme-check: request {"svg":"<svg -->
```sh
rgba=$(mktemp); printf '\\xff\\x00\\x00\\xff%.0s' $(seq 1 64) > $rgba        # 8 x 8 red pixels
curl -s "${auth[@]}" -H 'Content-Type: application/octet-stream' -H 'x-width: 8' -H 'x-height: 8' \\
     -H 'x-trace: {"mode":"fast"}' --data-binary @$rgba $url/ipc/trace_image; rm $rgba   # {"svg":"<svg …","width":8,"height":8}
```

Region trace (the network's warm-up; it answers at once and runs in the background):

<!-- readme-check: request null -->
```sh
curl -s "${auth[@]}" -H 'Content-Type: application/json' -d '{}' $url/ipc/regions_warm   # null
```

Physics (a per-call channel for the run's frames: open its stream first, then start; the record is
`RigidRequest` below):

<!-- readme-check: request {"run":1, -->
```sh
curl -sN "$url/channel/7?token=$tok" > /dev/null & frames=$!          # the run's frames, as events
curl -s "${auth[@]}" -H 'Content-Type: application/json' \\
     -d '{"request":{"sources":[{"owner":"box","loops":[[[0,0],[40,0],[40,40],[0,40]]]}],
          "board":[400,300],"settings":{"bounce":0.3,"friction":0.5,"gravity":true,"stir":false,"frames":60}},
          "onEvent":"__CHANNEL__:7"}' $url/ipc/physics_rigid_start   # {"run":1,"total":60,"bodies":[…]}
kill $frames
```

Updates (`install_update` installs only the release that `check_update` found, and `check_update`
needs the release server, so before a check it refuses):

<!-- readme-check: request "먼저 업데이트를 확인해주세요." -->
```sh
curl -s "${auth[@]}" -H 'Content-Type: application/json' -d '{"version":"0.1.4"}' $url/ipc/install_update   # "먼저 업데이트를 확인해주세요."
```
"""


def trace_keys(texts):
    """The keys of the x-trace header, in the reader's order, with their value kinds."""
    text = texts.get(SRC / "trace" / "request.cpp", "")
    keys = re.search(r"kKeys\[\d+\]\s*=\s*\{([^}]*)\}", text)
    if not keys:
        return []
    names = re.findall(r'"(\w+)"', keys.group(1))
    field = re.search(r"bool read_field\(.*?\{(.*?)\n\}", text, flags=re.S)
    kinds = re.findall(r"return (read_\w+)\(", field.group(1)) if field else []
    words = {"read_string": "text", "read_u32": "integer", "read_bool": "boolean", "read_number": "number"}
    out = []
    for i, n in enumerate(names):
        kind = words.get(kinds[i], "?") if i < len(kinds) else "?"
        vals, closed = compared_values(n, re.sub(r"\*?\b\w+\." + n + r"\b", n, text), {}, 0, set())
        if vals:
            kind += (": one of " if closed else ": read as ") + ", ".join(f"`{v}`" for v in vals)
        out.append((n, kind))
    return out


def render():
    texts = sources()
    consts = string_constants(texts)
    funcs = call_functions(texts)
    bodies = all_functions(texts)
    cmds = table(texts)
    defs = definitions(texts)
    # The headers each file includes (comments are gone from `texts`, includes stay).
    includes = {str(p.relative_to(SRC)): "\n".join(re.findall(r'#include "([^"]+)"', t)) for p, t in texts.items()}
    readers, records = record_readers(texts)
    used_records = []
    out = [HEAD]
    out.append("## Commands\n")
    out.append(f"{len(cmds)} commands, by family; within a family in the order of the command table.\n")
    current = None
    order = []
    for title, _ in FAMILIES + [("Other", ())]:
        for name, mode in cmds:
            if family(name) == title:
                order.append((title, name, mode))
    for title, name, mode in order:
        if title != current:
            out.append(f"\n### {title}\n")
            out.append("| command | runs | arguments, in order | body and headers | answer |")
            out.append("|---|---|---|---|---|")
            current = title
        f = Facts()
        scan(name, funcs, consts, f, frozenset())
        if not f.sign_in:
            f.sign_in = any(gated(b, bodies, 3, set()) for _, b in funcs.get(name, []))
        runs = mode.lower() + (", **sign-in**" if f.sign_in else "")
        for item in f.pending:
            key, var, body = item[0], item[1], item[2]
            vals, closed = compared_values(var, body, defs, 3, set())
            if len(item) > 3:
                # A header read through a helper: the texts that helper gives when the header is absent.
                for _, hbody, _, _ in defs.get(item[3], []):
                    for d in re.findall(r'return\s+"([^"]*)"', hbody):
                        if d not in vals:
                            vals.append(d)
            if vals:
                f.values[key] = (vals, closed)
        for key, var, body in f.json_vars:
            calls = re.findall(r"\b(\w+)\s*\(\s*" + re.escape(var) + r"\s*\)", body)
            direct = [c for c in calls if c in readers]
            # Or one step further: a reader that the called function hands the value to.
            direct += [r for c in calls if c not in readers for _, b, _, _ in defs.get(c, [])
                       for r in re.findall(r"\b(\w+)\s*\(", b) if r in readers][:1]
            # A reader handed in by the command's own wrapper (start_live(inv, read_jelly_request, …)).
            handed = [c for _, wbody in funcs.get(name, []) for c in re.findall(r"\b(read_\w+)\b", wbody) if c in readers]
            for callee in direct or handed[:1]:
                f.add(f.records, (key, readers[callee]))
        def shown(k, t):
            text = f"`{k}`: {t}"
            for rk, rec in f.records:
                if rk == k:
                    text = f"`{k}`: {rec} (below)"
            if k in f.values:
                vals, closed = f.values[k]
                text += ("; one of " if closed else "; read as ") + ", ".join(f"`{v}`" for v in vals)
                if not closed:
                    text += " (others: the remaining case)"
            return text
        args = "<br>".join(shown(k, t) for k, t in f.args) or "none (`{}`)"
        if f.states:
            args += "<br>state: " + ", ".join(f"`{x}`" for x in f.states)
        body = []
        if f.raw_body:
            body.append("raw body")
        for h in f.headers:
            text = f"`{h}`"
            if h in f.values:
                vals, closed = f.values[h]
                text += (": one of " if closed else ": ") + ", ".join(f"`{v}`" for v in vals)
                if not closed:
                    text += " (any other: the remaining case)"
            body.append(text)
        answers = " or ".join(f.answers or ["JSON"])
        keys = answer_keys(name, defs, 2, set(), includes) if "JSON" in (f.answers or ["JSON"]) else []
        if keys:
            answers += "; objects built: {" + ", ".join(keys) + "}"
        out.append(f"| `{name}` | {runs} | {args} | {', '.join(body) or '-'} | {answers} |")
        for _, rec in f.records:
            if rec not in used_records:
                used_records.append(rec)
    # Every record the requests above take, and those their fields hold, as their readers read them.
    i = 0
    while i < len(used_records):
        for field, stmt, path in records.get(used_records[i], []):
            kind = field_kind(stmt, readers, path)
            inner = kind.replace("array of ", "")
            if inner in records and inner not in used_records:
                used_records.append(inner)
        i += 1
    if used_records:
        out.append("\n## Request records\n")
        out.append("The JSON objects of the `request` arguments, as their readers take them: each an object with "
                   "these keys or an array of the values in this order; *optional* fields may be absent, and null stands "
                   "for absent except in the lists that may not be null (the obstacle lists among them).\n")
        for rec in used_records:
            fields = []
            for field, stmt, path in records.get(rec, []):
                kind = field_kind(stmt, readers, path)
                fields.append(f"`{field}` {kind}" + (", optional" if field_optional(stmt) else ""))
            out.append(f"- `{rec}`: " + "; ".join(fields))
    keys = trace_keys(texts)
    if keys:
        out.append("\n## The `x-trace` header\n")
        out.append(f"The trace settings of the commands above that read `x-trace`: a JSON object with these keys (each "
                   f"optional, null as absent), or an array of the {len(keys)} values in this order:\n")
        out.append(", ".join(f"`{n}` ({k})" for n, k in keys) + ".\n")
    ev = events(texts)
    out.append("\n## Events\n")
    out.append("Sent to every listener of the application (`GET /events`), as server-sent events named:\n")
    for name in sorted(ev):
        out.append(f"- `{name}` (from {', '.join(f'`{p}`' for p in sorted(ev[name]))})")
    out.append("")
    return "\n".join(out)


def main(argv):
    if len(argv) == 2 and argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0
    if len(argv) == 3 and argv[1] == "--check":
        want = render()
        try:
            have = pathlib.Path(argv[2]).read_text(encoding="utf-8")
        except OSError as e:
            print(f"make_commands: {e}", file=sys.stderr)
            return 1
        if have != want:
            print(f"make_commands: {argv[2]} is stale; remake it with "
                  "`cmake --build --preset dev --target command_reference`", file=sys.stderr)
            return 1
        return 0
    if len(argv) == 2 and not argv[1].startswith("-"):
        pathlib.Path(argv[1]).write_text(render(), encoding="utf-8")
        return 0
    print("usage: make_commands.py OUT.md | --check FILE", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
