#!/usr/bin/python3
"""Writes the grouped test files tests/data/groups-*.nc with netCDF4-python,
shaped like grouped satellite products: nested groups, dimensions of a
parent used in a child, the same variable name in two groups, group
attributes, unlimited dimensions in subgroups, strings and text.

Usage: make-groups.py DIRECTORY (run from the repository:
/usr/bin/python3 tests/data/make-groups.py tests/data). The values are
fixed, so a second run writes the same data (HDF5 stores no times here).
"""
import os
import sys

import netCDF4
import numpy as np


def product(path):
    """A Sentinel-5P style product: /PRODUCT/SUPPORT_DATA/GEOLOCATIONS ..."""
    ds = netCDF4.Dataset(path, "w", format="NETCDF4")
    ds.Conventions = "CF-1.7"
    ds.setncattr("orbit", np.int32(16000))
    ds.createDimension("time", 1)
    t = ds.createVariable("time", "i4", ("time",))
    t.units = "seconds since 2010-01-01 00:00:00"
    t[:] = [378691200]

    prod = ds.createGroup("PRODUCT")
    prod.setncattr("ProcessingStatus", "Nominal")
    prod.createDimension("scanline", 3)
    prod.createDimension("ground_pixel", 4)
    prod.createDimension("corner", 4)
    lat = prod.createVariable("latitude", "f4", ("time", "scanline", "ground_pixel"))
    lat.units = "degrees_north"
    lat.valid_range = np.array([-90.0, 90.0], dtype="f4")
    lat[:] = (np.arange(12, dtype="f4").reshape(1, 3, 4) * 1.5 - 8.25)
    qa = prod.createVariable("qa_value", "u1", ("time", "scanline", "ground_pixel"))
    qa.scale_factor = np.float32(0.01)
    qa[:] = np.arange(12, dtype="u1").reshape(1, 3, 4) * 20
    no2 = prod.createVariable("nitrogendioxide_tropospheric_column", "f8",
                              ("time", "scanline", "ground_pixel"), zlib=True, complevel=4)
    no2.multiplication_factor_to_convert_to_molecules_percm2 = 6.02214e19
    vals = np.linspace(-1e-5, 3e-4, 12).reshape(1, 3, 4)
    vals[0, 1, 2] = 9.96921e36
    no2[:] = vals

    support = prod.createGroup("SUPPORT_DATA")
    geo = support.createGroup("GEOLOCATIONS")
    geo.setncattr("comment", "geolocation of the pixels")
    # The same name as in /PRODUCT, over the parent's dimensions.
    glat = geo.createVariable("latitude", "f4", ("time", "scanline", "ground_pixel", "corner"))
    glat[:] = np.arange(48, dtype="f4").reshape(1, 3, 4, 4) * 0.25 - 6.0
    sza = geo.createVariable("solar_zenith_angle", "f4", ("time", "scanline", "ground_pixel"))
    sza.units = "degree"
    sza[:] = np.full((1, 3, 4), 30.5, dtype="f4")

    detail = support.createGroup("DETAILED_RESULTS")
    detail.createDimension("record", None)
    detail.createDimension("level", 2)
    rec = detail.createVariable("processing_quality_flags", "u4", ("record",))
    rec[:] = np.array([1, 2, 4294967295], dtype="u4")
    prof = detail.createVariable("profile", "i2", ("record", "level"))
    prof.setncattr("_FillValue_note", "none")
    prof[:] = np.array([[1, -2], [3, -4], [-32768, 32767]], dtype="i2")
    big = detail.createVariable("counts", "u8", ("level",))
    big[:] = np.array([0, 18446744073709551615], dtype="u8")
    small = detail.createVariable("offsets", "i8", ("level",))
    small[:] = np.array([-9223372036854775808, 42], dtype="i8")
    flag = detail.createVariable("flag", "i1", ("level",))
    flag.setncattr_string("flag_meanings", ["good", "bad"])
    flag[:] = np.array([-128, 127], dtype="i1")
    us = detail.createVariable("index", "u2", ("level",))
    us[:] = np.array([0, 65535], dtype="u2")
    names = detail.createVariable("names", str, ("level",))
    names[0] = "alpha"
    names[1] = "\u00e9t\u00e9"
    ch = detail.createVariable("label", "S1", ("level",))
    ch[:] = np.array([b"o", b"k"])

    meta = ds.createGroup("METADATA")
    algo = meta.createGroup("ALGORITHM_SETTINGS")
    algo.setncattr("method", "DOAS")
    algo.setncattr("levels", np.array([1, 2, 3], dtype="i2"))
    algo.setncattr("threshold", np.float64(0.25))
    algo.setncattr_string("inputs", ["L1B_RA", "AUX_CTMFCT"])
    meta.createGroup("GRANULE_DESCRIPTION")
    ds.close()


def beams(path):
    """An ICESat-2 style file: one group per beam, each with its own
    unlimited dimension, and one unlimited dimension at the root."""
    ds = netCDF4.Dataset(path, "w", format="NETCDF4")
    ds.createDimension("delta_time", None)
    dt = ds.createVariable("delta_time", "f8", ("delta_time",))
    dt[:] = [0.5, 1.5]
    ds.short_name = "ATL03"
    for i, beam in enumerate(["gt1l", "gt1r"]):
        g = ds.createGroup(beam)
        g.atlas_beam_type = "strong" if i == 0 else "weak"
        heights = g.createGroup("heights")
        heights.createDimension("photon", None)
        h = heights.createVariable("h_ph", "f4", ("photon",))
        h.units = "m"
        h[:] = np.arange(3 + i, dtype="f4") * 10.0 + i
        q = heights.createVariable("quality_ph", "i1", ("delta_time", "photon"))
        q[:] = np.arange(2 * (3 + i), dtype="i1").reshape(2, 3 + i)
    ds.close()


def main(directory):
    product(os.path.join(directory, "groups-product.nc"))
    beams(os.path.join(directory, "groups-beams.nc"))


if __name__ == "__main__":
    main(sys.argv[1])
