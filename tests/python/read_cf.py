#!/usr/bin/python3
"""Reads every variable of a netCDF file with netCDF4-python's default
masking and unpacking and prints, one line per variable, its name, numpy's
dtype of the result, and the values' bytes as float64 and as float32 (masked
values NaN), in hex.

Usage: read_cf.py FILE
"""
import sys
import warnings

import netCDF4
import numpy as np


def main(path):
    warnings.simplefilter("ignore")
    ds = netCDF4.Dataset(path)
    for name, v in ds.variables.items():
        try:
            a = np.ma.asanyarray(v[...])
            d = np.atleast_1d(np.ma.filled(a.astype(np.float64), np.nan))
            f = np.atleast_1d(np.ma.filled(a.astype(np.float32), np.float32(np.nan)))
            print(name, a.dtype, d.tobytes().hex(), f.tobytes().hex())
        except Exception as e:  # noqa: BLE001 - reported as the line
            print(name, "error", type(e).__name__)
    ds.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
