"""Normal flow in a rectangular main channel with a rectangular flood plain.

Arguments: main width, flood width, bankfull depth, main and flood Strickler
coefficients, slope, then the discharges (m3/s). Per discharge one line:
main depth, flood depth, main velocity, flood velocity, flood-plain share.
Below bankfull the depth solves Manning's equation for the main channel
alone; above it both parts share one water level (main depth = flood depth +
bankfull depth) and their discharges add up to the given one.
"""
import sys

from scipy.optimize import brentq


def velocity(width, depth, strickler, slope):
    if depth <= 0.0:
        return 0.0
    radius = width * depth / (width + 2.0 * depth)
    return strickler * slope ** 0.5 * radius ** (2.0 / 3.0)


def main():
    bm, bf, bank, mm, mf, slope = (float(a) for a in sys.argv[1:7])
    for q in (float(a) for a in sys.argv[7:]):
        main_flow = lambda d: bm * d * velocity(bm, d, mm, slope)
        if main_flow(bank) >= q:
            dm = brentq(lambda d: main_flow(d) - q, 1e-12, bank, xtol=1e-14)
            print(dm, 0.0, velocity(bm, dm, mm, slope), 0.0, 0.0)
            continue
        flood_flow = lambda d: bf * d * velocity(bf, d, mf, slope)
        df = brentq(lambda d: main_flow(bank + d) + flood_flow(d) - q, 0.0, 1e4, xtol=1e-14)
        vm, vf = velocity(bm, bank + df, mm, slope), velocity(bf, df, mf, slope)
        qf = bf * df * vf
        print(bank + df, df, vm, vf, qf / q)


main()
