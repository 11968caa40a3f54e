"""Srivastava & Yeh (1991): transient infiltration into a homogeneous Gardner
soil above a water table, the surface flux raised from qa to qb at t = 0.

Arguments: alpha ks theta_r theta_s height qa qb count time... height...
(SI units; qa, qb as infiltration rates; heights above the table). With
z* = alpha z, L* = alpha L, t* = alpha ks t / (theta_s - theta_r) and the
positive roots of tan(lambda L*) + 2 lambda = 0:
K/ks = qb* - (qb* - 1) e^-z* - 4 (qb* - qa*) e^((L* - z*)/2) e^(-t*/4)
       sum sin(lambda z*) sin(lambda L*) e^(-lambda^2 t*) / (1 + L*/2 + 2 lambda^2 L*),
and theta = theta_r + (theta_s - theta_r) K/ks. Prints theta per time and height.
"""
import sys

import numpy as np
from scipy.optimize import brentq

alpha, ks, tr, ts, height, qa, qb = map(float, sys.argv[1:8])
count = int(sys.argv[8])
times = [float(a) for a in sys.argv[9:9 + count]]
heights = [float(a) for a in sys.argv[9 + count:]]
L = alpha * height
qa, qb = qa / ks, qb / ks


def root(n):
    f = lambda x: np.sin(x * L) + 2.0 * x * np.cos(x * L)
    return brentq(f, (n - 0.5) * np.pi / L + 1e-12, n * np.pi / L - 1e-12, xtol=1e-14)


lam = np.array([root(n) for n in range(1, 2001)])
for t in times:
    ts_ = alpha * ks * t / (ts - tr)
    for h in heights:
        z = alpha * h
        s = np.sum(np.sin(lam * z) * np.sin(lam * L) * np.exp(-lam ** 2 * ts_) / (1 + L / 2 + 2 * lam ** 2 * L))
        k = qb - (qb - 1) * np.exp(-z) - 4 * (qb - qa) * np.exp((L - z) / 2) * np.exp(-ts_ / 4) * s
        print("%.12f" % (tr + (ts - tr) * k))
