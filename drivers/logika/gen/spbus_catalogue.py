#!/usr/bin/env python3
"""SPbus catalogues: turns the model files of resources/catalogues/ into compiled-in tables.

A model file, one statement a line ('#' starts a comment):
  model TYPE KEYWORD CAPTION        the device kind's number, keyword and caption
  channel KIND COUNT CAPTION        a channel kind the model offers, in order
  kind KIND                         the channel kind of the rows that follow
  include FILE                      the statements of a shared section (relative path)
  p NUM ACC VT | LABEL | TEXT       a whole-parameter row (ACC 0 read-write, 1 read-only)
  e NUM IDX ACC VT | LABEL | TEXT   an element row
  for VAR FROM TO ... end           the statements between, for VAR = FROM..TO
  let VAR EXPR                      a variable for the rows that follow (in a loop)
  base FILE                         the rows of another model file (its model and channel
                                    statements left out): a model that differs from it by a few rows
  drop NUM IDX                      removes the row of that number and index made so far
  relabel NUM IDX | LABEL | TEXT    gives that row another label and description
  after NUM IDX                     the rows that follow go after that row, each after the one
                                    before, until 'append' (a row a base lacks, in its place)
  before NUM IDX                    the rows that follow go before that row, until 'append'
  append                            the rows that follow go at the end again
  secret NUM IDX                    that row holds a secret (a password): its written values and
                                    the value bytes of its write frames are never logged
In every field {EXPR} or {EXPR:SPEC} is replaced by the value of EXPR over the loop
variables, formatted with SPEC.

  spbus_catalogue.py cpp OUTDIR MODEL...   one .cpp per model and SpBusModels.gen.cpp
  spbus_catalogue.py dump MODEL            the rows as text (the golden dump)
  spbus_catalogue.py selftest              checks the statements on small models
"""
import os
import re
import sys

FIELD = re.compile(r"\{([^{}:]+)(?::([^{}]+))?\}")


def subst(text, env):
    def one(match):
        value = eval(match.group(1), {"__builtins__": {}}, dict(env))
        return format(value, match.group(2) or "")
    return FIELD.sub(one, text)


def number(text, env):
    return int(subst(text, env))


def read_lines(path):
    lines = []
    with open(path, encoding="utf-8") as f:
        for n, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            words = line.split(None, 1)
            if words[0] in ("include", "base"):
                included = read_lines(os.path.join(os.path.dirname(path), words[1].strip()))
                if words[0] == "base":
                    included = [entry for entry in included if entry[2].split(None, 1)[0] not in ("model", "channel")]
                lines.extend(included)
            else:
                lines.append((path, n, line))
    return lines


class Model:
    def __init__(self):
        self.type = None
        self.keyword = None
        self.caption = None
        self.channels = []
        self.rows = []
        self.secret = set()  # (number, index) of the rows that hold a secret


def run(lines, pos, env, model, state, stop_at_end):
    while pos < len(lines):
        path, n, line = lines[pos]
        words = line.split(None, 1)
        head, rest = words[0], (words[1] if len(words) > 1 else "")
        try:
            if head == "end":
                if not stop_at_end:
                    raise ValueError("end without for")
                return pos + 1
            if head == "for":
                var, lo, hi = rest.split()
                body = pos + 1
                after = None
                for i in range(number(lo, env), number(hi, env) + 1):
                    inner = dict(env)
                    inner[var] = i
                    after = run(lines, body, inner, model, state, True)
                if after is None:  # an empty range: skip to the matching end
                    after = run(lines, body, dict(env, **{var: 0}), Model(), dict(state), True)
                pos = after
                continue
            if head == "let":
                var, expr = rest.split(None, 1)
                env[var] = eval(subst(expr, env), {"__builtins__": {}}, dict(env))
            elif head == "model":
                t, kw, cap = rest.split(None, 2)
                model.type, model.keyword, model.caption = int(t), kw, cap
            elif head == "channel":
                kind, count, cap = rest.split(None, 2)
                model.channels.append((int(kind), int(count), cap))
            elif head == "drop":
                num, idx = [number(w, env) for w in rest.split()]
                kept = [r for r in model.rows if (r[0], r[1]) != (num, idx)]
                if len(kept) == len(model.rows):
                    raise ValueError(f"no row {num} {idx} to drop")
                model.rows = kept
            elif head == "relabel":
                nums, label, text = [s.strip() for s in rest.split(" | ", 2)]
                num, idx = [number(w, env) for w in nums.split()]
                found = [i for i, r in enumerate(model.rows) if (r[0], r[1]) == (num, idx)]
                if not found:
                    raise ValueError(f"no row {num} {idx} to relabel")
                for i in found:
                    r = model.rows[i]
                    model.rows[i] = (r[0], r[1], r[2], r[3], subst(label, env), subst(text, env), r[6])
            elif head in ("after", "before"):
                num, idx = [number(w, env) for w in rest.split()]
                found = [i for i, r in enumerate(model.rows) if (r[0], r[1]) == (num, idx)]
                if not found:
                    raise ValueError(f"no row {num} {idx} to insert {head}")
                state["at"] = found[0] + (1 if head == "after" else 0)
            elif head == "secret":
                num, idx = [number(w, env) for w in rest.split()]
                if not any((r[0], r[1]) == (num, idx) for r in model.rows):
                    raise ValueError(f"no row {num} {idx} to keep secret")
                model.secret.add((num, idx))
            elif head == "append":
                state.pop("at", None)
            elif head == "kind":
                state["kind"] = int(rest)
            elif head in ("p", "e"):
                nums, label, text = [s.strip() for s in rest.split(" | ", 2)]
                nums = nums.split()
                if head == "p":
                    num, idx, acc, vt = nums[0], "-1", nums[1], nums[2]
                else:
                    num, idx, acc, vt = nums
                row = (number(num, env), number(idx, env), number(acc, env), state["kind"],
                       subst(label, env), subst(text, env), number(vt, env))
                if "at" in state:
                    model.rows.insert(state["at"], row)
                    state["at"] += 1
                else:
                    model.rows.append(row)
            else:
                raise ValueError("unknown statement " + head)
        except Exception as e:  # noqa: BLE001 - the file and line say what broke
            sys.exit(f"{path}:{n}: {e}")
        pos += 1
    if stop_at_end:
        sys.exit("for without end")
    return pos


def load(path):
    model = Model()
    run(read_lines(path), 0, {}, model, {"kind": 0}, False)
    if model.type is None:
        sys.exit(f"{path}: no model statement")
    if os.path.splitext(os.path.basename(path))[0] != model.keyword:
        sys.exit(f"{path}: the file is not named after the keyword {model.keyword}")
    return model


def c_text(text):
    out = '"'
    for b in text.encode("utf-8"):
        if b in (0x22, 0x5C):
            out += "\\" + chr(b)
        elif 0x20 <= b < 0x7F:
            out += chr(b)
        else:
            out += "\\%03o" % b  # octal: never runs into the next character
    return out + '"'


def ident(keyword):
    return re.sub(r"[^A-Za-z0-9]", "_", keyword)


def write_cpp(model, out):
    name = ident(model.keyword)
    with open(out, "w", encoding="utf-8") as f:
        f.write("// Generated from resources/catalogues by spbus_catalogue.py; do not edit.\n")
        f.write('#include "drivers/logika/SpBusCatalogue.h"\n\nnamespace zorvu {\n\nnamespace {\n\n')
        f.write("constexpr TSpBusChannelKind Channels[] = {\n")
        for kind, count, cap in model.channels:
            f.write(f"    {{{c_text(cap)}, static_cast<TSpChannelType>({kind}), {count}}},\n")
        f.write("};\n\nconstexpr TSpBusParam Rows[] = {\n")
        for num, idx, acc, kind, label, text, vt in model.rows:
            secret = ", true" if (num, idx) in model.secret else ""
            f.write(f"    {{{num}, {idx}, {'true' if acc else 'false'}, static_cast<TSpChannelType>({kind}), "
                    f"{c_text(label)}, {c_text(text)}, {vt}{secret}}},\n")
        f.write("};\n\n}  // namespace\n\n")
        f.write(f"extern const TSpBusModel SpBusModel_{name};\n")
        f.write(f"constexpr TSpBusModel SpBusModel_{name} = {{static_cast<TDeviceType>({model.type}), "
                f"{c_text(model.keyword)}, {c_text(model.caption)}, Channels, Rows}};\n\n}}  // namespace zorvu\n")


def write_registry(models, out):
    with open(out, "w", encoding="utf-8") as f:
        f.write("// Generated from resources/catalogues by spbus_catalogue.py; do not edit.\n")
        f.write('#include "drivers/logika/SpBusCatalogue.h"\n\nnamespace zorvu {\n\n')
        for m in models:
            f.write(f"extern const TSpBusModel SpBusModel_{ident(m.keyword)};\n")
        f.write("\nstd::span<const TSpBusModel* const> SpBusModels() {\n  static const TSpBusModel* const models[] = {\n")
        for m in models:
            f.write(f"      &SpBusModel_{ident(m.keyword)},\n")
        f.write("  };\n  return models;\n}\n\n}  // namespace zorvu\n")


def dump(model):
    lines = [f"# {model.keyword} {model.caption}: {len(model.rows)} rows",
             "# param\tindex\tlabel\tdescription\taccess\tkind\tvtype"]
    for num, idx, acc, kind, label, text, vt in model.rows:
        secret = "\tsecret" if (num, idx) in model.secret else ""
        lines.append(f"{num}\t{idx}\t{label}\t{text}\t{acc}\t{kind}\t{vt}{secret}")
    return "\n".join(lines) + "\n"


def selftest():
    """The statements on a small base model and a model derived from it."""
    import tempfile
    with tempfile.TemporaryDirectory() as folder:
        def write(name, text):
            with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
                f.write(text)
        write("a.cat", "model 1 a A\nchannel 0 0 S\nkind 3\np 7 0 5 | 007 | whole{' '}\n"
                       "for i 0 1\nlet n 10+i\ne {n} {i} 1 8 | {n:03d}н{i:02d} | x {i}\nend\n")
        write("b.cat", "model 2 b B\nchannel 3 2 P\nbase a.cat\ndrop 10 0\nrelabel 11 1 | L | D\n"
                       "after 7 -1\ne 7 0 0 5 | 007н00 | y\ne 7 1 0 5 | 007н01 | z\nappend\np 9 1 3 | 009 | w\n"
                       "before 7 -1\np 1 0 8 | 001 | v\nappend\nsecret 1 -1\n")
        a, b = load(os.path.join(folder, "a.cat")), load(os.path.join(folder, "b.cat"))
        assert a.rows == [(7, -1, 0, 3, "007", "whole ", 5), (10, 0, 1, 3, "010н00", "x 0", 8),
                          (11, 1, 1, 3, "011н01", "x 1", 8)], a.rows
        assert b.rows == [(1, -1, 0, 3, "001", "v", 8), (7, -1, 0, 3, "007", "whole ", 5), (7, 0, 0, 3, "007н00", "y", 5),
                          (7, 1, 0, 3, "007н01", "z", 5), (11, 1, 1, 3, "L", "D", 8),
                          (9, -1, 1, 3, "009", "w", 3)], b.rows
        assert b.channels == [(3, 2, "P")] and b.type == 2, (b.channels, b.type)
        assert b.secret == {(1, -1)} and not a.secret, b.secret
        assert dump(b).split("\n")[2].endswith("\t8\tsecret"), dump(b)


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "cpp":
        outdir = sys.argv[2]
        os.makedirs(outdir, exist_ok=True)
        models = [load(p) for p in sys.argv[3:]]
        for m in models:
            write_cpp(m, os.path.join(outdir, f"SpBusModel_{ident(m.keyword)}.cpp"))
        write_registry(models, os.path.join(outdir, "SpBusModels.gen.cpp"))
    elif len(sys.argv) == 2 and sys.argv[1] == "selftest":
        selftest()
    elif len(sys.argv) == 3 and sys.argv[1] == "dump":
        sys.stdout.write(dump(load(sys.argv[2])))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
