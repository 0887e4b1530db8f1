#!/usr/bin/env python3
# snmpd pass_persist helper for the SNMP tests: one object per value type under
# .1.3.6.1.4.1.55555, every one writable (a Set stores the type and value snmpd hands
# over), and .99.0 missing.
import sys

BASE = ".1.3.6.1.4.1.55555"
store = {
    ".1.0": ("string", "zorvu agent"),
    ".2.0": ("octet", "0A 00 FF"),
    ".3.0": ("octet", "07 E8 01 01 0C 1E 00 05"),
    ".4.0": ("integer", "-42"),
    ".5.0": ("gauge", "4000000000"),
    ".6.0": ("counter", "123"),
    ".7.0": ("timeticks", "123456"),
    ".8.0": ("ipaddress", "127.0.0.1"),
    ".9.0": ("objectid", ".1.3.6.1.4.1.55555"),
    ".10.0": ("counter64", "18446744073709551615"),
}
for n in range(20, 32):
    store[".%d.0" % n] = ("integer", "0")


def line():
    text = sys.stdin.readline()
    if not text:
        sys.exit(0)
    return text.rstrip("\n")


while True:
    command = line().strip().lower()
    if command == "":
        # snmpd ends a set's value with a blank line of its own: no command, no answer.
        continue
    if command == "ping":
        print("PONG", flush=True)
    elif command == "get":
        oid = line().strip()
        key = oid[len(BASE):] if oid.startswith(BASE) else None
        if key in store:
            kind, value = store[key]
            print(oid, kind, value, sep="\n", flush=True)
        else:
            print("NONE", flush=True)
    elif command == "getnext":
        line()
        print("NONE", flush=True)
    elif command == "set":
        oid = line().strip()
        kind, _, value = line().partition(" ")
        key = oid[len(BASE):] if oid.startswith(BASE) else None
        if key not in store:
            print("not-writable", flush=True)
            continue
        if len(value) >= 2 and value[0] == '"' and value[-1] == '"':
            value = value[1:-1]
        store[key] = (kind, value)
        print("DONE", flush=True)
    else:
        print("NONE", flush=True)
