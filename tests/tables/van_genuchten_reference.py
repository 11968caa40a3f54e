"""Water content and Mualem conductivity at the 30 fixed suctions, closed form.

Arguments: one "theta_res,theta_sat,alpha,n,tau" per layer. Prints CSV rows
"layer,index,suction,theta,kr" with 17 significant digits.
"""
import sys

import numpy as np

SUCTIONS = np.array([0, 0.0005, 0.001, 0.002, 0.005, 0.007, 0.01, 0.02, 0.03, 0.05, 0.07, 0.1, 0.15, 0.2,
                     0.3, 0.4, 0.6, 0.8, 1.2, 1.6, 2.6, 3.45, 6.9, 20, 35, 50, 75, 100, 125, 150])

for number, layer in enumerate(sys.argv[1:], start=1):
    theta_r, theta_s, alpha, n, tau = (float(v) for v in layer.split(","))
    m = 1.0 - 1.0 / n
    se = (1.0 + (alpha * SUCTIONS) ** n) ** (-m)
    theta = theta_r + (theta_s - theta_r) * se
    kr = se ** tau * (1.0 - (1.0 - se ** (1.0 / m)) ** m) ** 2
    for i, (s, t, k) in enumerate(zip(SUCTIONS, theta, kr), start=1):
        print(f"{number},{i},{s:.17g},{t:.17g},{k:.17g}")
