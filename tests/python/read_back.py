#!/usr/bin/python3
"""Reads a netCDF file with netCDF4-python and compares it with a manifest
of what was written, bit for bit.

Usage: read_back.py FILE MANIFEST. Each manifest line is one of
  var NAME DTYPE HEX            numeric variable: numpy dtype, raw bytes
  att VAR NAME DTYPE HEX        numeric attribute (VAR "-" for the file)
  chars NAME HEX                NC_CHAR variable: its bytes
  strings NAME HEX,HEX,...      NC_STRING variable: each value's UTF-8
  stratt VAR NAME HEX,HEX,...   NC_STRING attribute
  quant NAME MODE DIGITS DTYPE HEX
                                quantized variable: its quantization as
                                netCDF4-python reports it (MODE BitGroom,
                                GranularBitRound or BitRound), and every value
                                within DIGITS significant decimal digits (bits
                                for BitRound) of the values written (HEX)
Prints "ok" and exits 0 when everything matches, else lists the
differences and exits 1.
"""
import sys

import netCDF4
import numpy as np


def owner(ds, var):
    return ds if var == "-" else ds.variables[var]


def hexes(field):
    return [bytes.fromhex(h) for h in field.split(",")] if field else []


def main(path, manifest):
    ds = netCDF4.Dataset(path)
    ds.set_auto_maskandscale(False)
    ds.set_auto_chartostring(False)
    problems = []
    with open(manifest) as lines:
        for line in lines:
            f = line.split()
            if not f:
                continue
            kind = f[0]
            if kind == "var":
                _, name, dtype, raw = f
                v = ds.variables[name]
                a = np.asarray(v[:])
                if a.dtype != np.dtype(dtype) or v.dtype != np.dtype(dtype):
                    problems.append(f"{name}: dtype {a.dtype}, wrote {dtype}")
                elif a.tobytes().hex() != raw:
                    problems.append(f"{name}: {a.tobytes().hex()} != {raw}")
            elif kind == "att":
                _, var, name, dtype, raw = f
                a = np.atleast_1d(owner(ds, var).getncattr(name))
                if a.dtype != np.dtype(dtype):
                    problems.append(f"{var}:{name}: dtype {a.dtype}, wrote {dtype}")
                elif a.tobytes().hex() != raw:
                    problems.append(f"{var}:{name}: {a.tobytes().hex()} != {raw}")
            elif kind == "chars":
                _, name, raw = f
                a = np.asarray(ds.variables[name][:])
                if a.tobytes().hex() != raw:
                    problems.append(f"{name}: {a.tobytes().hex()} != {raw}")
            elif kind == "strings":
                name, want = f[1], hexes(f[2] if len(f) > 2 else "")
                got = [s.encode("utf-8") for s in np.asarray(ds.variables[name][:]).ravel()]
                if got != want:
                    problems.append(f"{name}: {got} != {want}")
            elif kind == "stratt":
                var, name, want = f[1], f[2], hexes(f[3] if len(f) > 3 else "")
                a = owner(ds, var).getncattr(name)
                got = [s.encode("utf-8") for s in ([a] if isinstance(a, str) else a)]
                if got != want:
                    problems.append(f"{var}:{name}: {got} != {want}")
            elif kind == "quant":
                _, name, mode, digits, dtype, raw = f
                digits = int(digits)
                v = ds.variables[name]
                if v.quantization() != (digits, mode):
                    problems.append(f"{name}: quantization {v.quantization()}")
                got = np.asarray(v[:], dtype=np.float64).ravel()
                want = np.frombuffer(bytes.fromhex(raw), dtype=np.dtype(dtype)).astype(np.float64)
                # Half a unit of the last digit kept: decimal or binary.
                if mode == "BitRound":
                    unit = np.exp2(np.floor(np.log2(np.abs(want))) - digits)
                else:
                    unit = 10.0 ** (np.floor(np.log10(np.abs(want))) - digits + 1) / 2
                worst = np.max(np.abs(got - want) / unit)
                if got.shape != want.shape or not worst <= 1.0:
                    problems.append(f"{name}: off by {worst} of the allowed error")
            else:
                problems.append(f"unknown manifest line: {line.strip()}")
    ds.close()
    if problems:
        print("\n".join(problems))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
