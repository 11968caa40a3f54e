#!/usr/bin/python3
"""Surface water of a one-column cascade of cells under the simplified
velocity (v = min(b / (20 minstep), 10 h^0.66667 sqrt(I))) moved in
Courant-limited explicit steps into a river cell at the bottom, written with
numpy as an independent reference for the surface routing sub-step.

    cascade.py cellsize minstep maxstep seconds z1,z2,... water1,water2,...   (mm; the last cell is the river)

Prints the water left in every cell (mm) and the water delivered by the river cell.
"""
import sys

import numpy as np

cs, minstep, maxstep, D = (float(a) for a in sys.argv[1:5])
z = np.array([float(v) for v in sys.argv[5].split(",")])
S = np.array([float(v) for v in sys.argv[6].split(",")])
n = len(z)
river = n - 1
delivered = 0.0


def fluxes(S):
    h = S / 1000.0
    surface = z + h
    drop = np.zeros(n)
    drop[:-1] = surface[:-1] - surface[1:]
    flows = (drop > 1e-5) & (h > 0)
    flows[river] = False
    v = np.zeros(n)
    I = drop / cs
    v[flows] = np.minimum(cs / (20.0 * minstep), 10.0 * np.power(h[flows], 0.66667) * np.sqrt(I[flows]))
    return v, v * cs * h


t, i, dt = 0.0, 0, minstep
while t < D - 0.5 * minstep:
    v, f = fluxes(S)
    if i == 0:
        fast = v[v > 1e-4]
        L = cs / fast.max() if fast.size else 1e36
        dt = min(max(D / (np.trunc(D / L) + 1.0), minstep), maxstep)
    out = 1000.0 * dt * f / cs**2
    out = np.where(out > S, S, out)  # no cell gives more than it holds
    inflow = np.zeros(n)
    inflow[1:] = out[:-1]
    S = S + inflow - out
    delivered += S[river]
    S[river] = 0.0
    i += 1
    t += dt
print(" ".join(repr(float(s)) for s in S), repr(delivered))
