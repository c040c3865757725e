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


class Facts:
    def __init__(self):
        self.args = []  # (key, type)
        self.states = []
        self.headers = []
        self.raw_body = False
        self.sign_in = False
        self.channels = []
        self.answers = []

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

States (`state`, `grants`, `launch` …) are the program's own managed states, passed by the shell, not by
the caller. A per-call channel argument (`onEvent`) is the text `"__CHANNEL__:<id>"` for an id the caller
picks; the messages of the run then come from `GET /channel/<id>` as server-sent events (open it first,
with `?token=TOKEN` or the header). Application events come from `GET /events`.

## Worked requests

With `read _ url tok < /tmp/ipc.txt` (README) and `auth=(-H "Authorization: Bearer $tok")`:

Trace (raw RGBA body, size in headers, options as JSON in `x-trace`):

```sh
printf '\\xff\\x00\\x00\\xff%.0s' $(seq 1 64) > /tmp/red.rgba        # 8 x 8 red pixels
curl "${auth[@]}" -H 'Content-Type: application/octet-stream' -H 'x-width: 8' -H 'x-height: 8' \\
     -H 'x-trace: {"mode":"fast"}' --data-binary @/tmp/red.rgba $url/ipc/trace_image   # {"svg":"<svg …","width":8,"height":8}
```

Physics (a per-call channel for the run's frames; open the stream, then start):

```sh
curl -sN "$url/channel/7?token=$tok" &                              # frames of the run, as events
curl "${auth[@]}" -H 'Content-Type: application/json' \\
     -d '{"request":{"sources":[{"owner":"box","loops":[[[0,0],[40,0],[40,40],[0,40]]]}],
          "board":[400,300],"settings":{"bounce":0.3,"friction":0.5,"frames":60}},
          "onEvent":"__CHANNEL__:7"}' $url/ipc/physics_rigid_start
# {"run":1,"total":60,"bodies":[{"owner":"box","center":[20.0,20.0]}]}
```

Conversion (raw body; the PDF comes back as bytes, warnings as `x-warning` answer headers, percent-encoded;
needs a sign-in):

```sh
curl "${auth[@]}" -H 'Content-Type: application/octet-stream' -H 'x-kind: eps' \\
     --data-binary @drawing.eps -D - -o /tmp/drawing.pdf $url/ipc/convert_foreign_to_pdf
```

Files (the materials folder and its files; both need a sign-in, else the answer is 400 with the
sign-in text):

```sh
curl "${auth[@]}" -H 'Content-Type: application/json' -d '{}' $url/ipc/list_materials
curl "${auth[@]}" -H 'Content-Type: application/json' -d '{"folder":null,"name":"notes.txt"}' \\
     -o /tmp/notes.txt $url/ipc/read_material_file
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
    return [(n, words.get(kinds[i], "?") if i < len(kinds) else "?") for i, n in enumerate(names)]


def render():
    texts = sources()
    consts = string_constants(texts)
    funcs = call_functions(texts)
    bodies = all_functions(texts)
    cmds = table(texts)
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
        args = "<br>".join(f"`{k}`: {t}" for k, t in f.args) or "none (`{}`)"
        if f.states:
            args += "<br>state: " + ", ".join(f"`{x}`" for x in f.states)
        body = []
        if f.raw_body:
            body.append("raw body")
        body += [f"`{h}`" for h in f.headers]
        answers = " or ".join(f.answers or ["JSON"])
        out.append(f"| `{name}` | {runs} | {args} | {', '.join(body) or '-'} | {answers} |")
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
