"""Water contents of a steady downward flux above a water table.

Arguments: theta_r theta_s alpha n ks infiltration table_depth depth...
With z the depth and psi the suction (0 at the table), the upward flux
q = -infiltration gives dpsi/dz = -(1 + q / K(psi)); the van Genuchten/Mualem
closed forms (tau 0.5, m = 1 - 1/n) give K and theta. Prints one theta per depth.
"""
import sys

import numpy as np
from scipy.integrate import solve_ivp

tr, ts, alpha, n, ks, infiltration, table = map(float, sys.argv[1:8])
depths = np.array([float(a) for a in sys.argv[8:]])
m = 1.0 - 1.0 / n
q = -infiltration


def saturation(psi):
    return (1.0 + (alpha * max(psi, 0.0)) ** n) ** (-m)


def conductivity(psi):
    se = saturation(psi)
    return ks * se ** 0.5 * (1.0 - (1.0 - se ** (1.0 / m)) ** m) ** 2


def slope(z, psi):
    return [-(1.0 + q / conductivity(psi[0]))]


order = np.sort(depths)[::-1]
solution = solve_ivp(slope, (table, 0.0), [0.0], t_eval=order, rtol=1e-10, atol=1e-12, method="LSODA")
psi = dict(zip(order, solution.y[0]))
for d in depths:
    print("%.12f" % (tr + (ts - tr) * saturation(psi[d])))
