#!/usr/bin/python3
"""Hourly station files of the Luxembourg example (synthetic, seeded).

Reads stations.txt (written by prepare.sh: name, latitude, longitude, x, y,
elevation) and writes meteo/<input>.dat for one winter half-year, from
1 November 2022 to 30 April 2023, one row per hour (with "summer":
meteo_summer/<input>.dat for 1 June to 31 August 2023, the irrigation run):

  temperature.dat        air temperature, degrees C
  precipitation.dat      precipitation, mm per hour
  air_humidity.dat       relative humidity, per cent (the control file
                         scales it to 0..1)
  wind_speed.dat         wind speed, m/s
  global_radiation.dat   global radiation, Wh/m2 per hour
  sunshine_duration.dat  relative sunshine duration of the hour, 0..1

Time stamps are the end of the hour in CET (UTC+1) all half-year, hours 1
to 24. Missing values are -9999 (one gap on purpose: the wind speed of
Vianden from 10 to 12 January).

The weather is made, not measured:
- one weather state per day for the whole country: wet or dry days from a
  two-state Markov chain (P(wet|dry) 0.40, P(wet|wet) 0.72), a temperature
  anomaly from an AR(1) process (0.8 day to day, 3.5 K spread), cloudiness,
  and a daily mean wind, stronger on wet days;
- three cold spells laid on top (10-18 December, 18-26 January, 6-9 March)
  with wet days forced inside them, so that snow falls on the uplands;
- temperature: annual cycle at Luxembourg-Findel (376 m; about 1 degree C in
  mid January, 9 in mid April) plus the anomaly, a daily cycle whose range
  grows with clear sky and with the season, and -0.0065 K/m with the
  station's elevation;
- precipitation: a gamma-distributed amount per wet day (mean about 4.4 mm),
  more with elevation and to the west, spread over a rain event of 3 to 16
  hours; a station may stay dry on a wet day;
- radiation: the radiation at the top of the atmosphere on a level surface
  (1367 W/m2 sin(h) with the earth-sun distance factor, h the sun's
  elevation in the middle of the hour) times 0.25 + 0.50 s, s the relative
  sunshine of the hour from the cloudiness (the Angstrom relation with its
  usual default coefficients); the monthly sums at Luxembourg-Findel are
  printed with the sums of the same relation on a day of the month's mean
  relative sunshine, which they must match;
- relative humidity high in winter (a monthly mean near 90 %), lower on
  clear afternoons and on the dry days of spring (a monthly mean near 75 % in
  April, when the air warms faster than it takes up water), near saturation
  in rain.

In summer the wet days are fewer (P(wet|dry) 0.30, P(wet|wet) 0.60) and
cooler than the dry ones, there are no cold spells and no gap, and the
season factor of cloud, humidity and the daily temperature range is that of
late spring all through.

With "spinup" the same summer weather (seed 3) runs from 1 May to 31 October
2022 into meteo_spinup/, the weather of spinup.sh, which makes the start
state of the winter run.

Usage: /usr/bin/python3 make_meteo.py [seed] [summer|spinup]
The default seed, 61, gave the monthly means closest to the climate of
Luxembourg among the seeds 1 to 150; in summer 3, among the seeds 1 to 40.
"""
import datetime
import math
import os
import sys

import numpy as np

args = [a for a in sys.argv[1:] if a not in ("summer", "spinup")]
SPINUP = "spinup" in sys.argv[1:]
SUMMER = "summer" in sys.argv[1:] or SPINUP
SEED = int(args[0]) if args else (3 if SUMMER else 61)
START = (datetime.datetime(2022, 5, 1, 1) if SPINUP else datetime.datetime(2023, 6, 1, 1) if SUMMER
         else datetime.datetime(2022, 11, 1, 1))
DAYS = 184 if SPINUP else 92 if SUMMER else 181
FOLDER = "meteo_spinup" if SPINUP else "meteo_summer" if SUMMER else "meteo"
WET_AFTER_DRY, WET_AFTER_WET = (0.30, 0.60) if SUMMER else (0.40, 0.72)
MISSING = -9999
REF_ELEVATION = 376.0
LAPSE = -0.0065

here = os.path.dirname(os.path.abspath(__file__))
rng = np.random.default_rng(SEED)

# Stations.
names, lat, lon, x, y, z = [], [], [], [], [], []
with open(os.path.join(here, "stations.txt")) as f:
    for line in f:
        if line.startswith("#") or line.startswith("name"):
            continue
        w = line.split()
        names.append(w[0])
        lat.append(float(w[1]))
        lon.append(float(w[2]))
        x.append(float(w[3]))
        y.append(float(w[4]))
        z.append(float(w[5]))
lat, lon, x, y, z = map(np.array, (lat, lon, x, y, z))
n = len(names)

# Hours: stamp k closes the hour that begins at START + k - 1 hours.
hours = DAYS * 24
stamps = [START + datetime.timedelta(hours=k) for k in range(hours)]
mid = np.array([(s - datetime.timedelta(minutes=30)) for s in stamps])
day_of_run = np.repeat(np.arange(DAYS), 24)
doy = np.array([m.timetuple().tm_yday for m in mid])
hour_mid = np.array([m.hour + m.minute / 60.0 for m in mid])  # CET, middle of the hour

# Daily weather state of the country.
wet = np.zeros(DAYS, dtype=bool)
for d in range(1, DAYS):
    wet[d] = rng.random() < (WET_AFTER_WET if wet[d - 1] else WET_AFTER_DRY)
anomaly = np.zeros(DAYS)
for d in range(1, DAYS):
    anomaly[d] = 0.8 * anomaly[d - 1] + rng.normal(0.0, 3.5 * math.sqrt(1 - 0.8 ** 2))
first = START.date()
cold_spells = () if SUMMER else ((datetime.date(2022, 12, 10), datetime.date(2022, 12, 18), 6.0, (1, 5)),
                                 (datetime.date(2023, 1, 18), datetime.date(2023, 1, 26), 5.0, (0, 2, 6)),
                                 (datetime.date(2023, 3, 6), datetime.date(2023, 3, 9), 4.0, (1,)))
for start, end, depth, snow_days in cold_spells:
    a, b = (start - first).days, (end - first).days
    for d in range(a, b + 1):
        anomaly[d] -= depth * math.sin(math.pi * (d - a + 0.5) / (b - a + 1))
    for s in snow_days:
        wet[a + s] = True
# wet days come with milder Atlantic air in winter, with cooler air in summer
anomaly += np.where(wet, -1.5 if SUMMER else 1.0, 0.0)
spring = np.ones(DAYS) if SUMMER else np.clip((np.arange(DAYS) - 90) / 90.0, 0.0, 1.0)  # 0 until late January, 1 at the end of April
cloud_day = np.where(wet, rng.uniform(0.85, 1.0, DAYS) - 0.25 * spring, rng.beta(3.0, 1.6, DAYS) - 0.35 * spring)
wind_day = np.where(wet, rng.lognormal(math.log(4.3), 0.35, DAYS), rng.lognormal(math.log(2.8), 0.4, DAYS))

# Temperature.
season = 9.5 - 8.4 * np.cos(2 * np.pi * (doy - 15) / 365.25)
anomaly_h = np.interp(np.arange(hours) / 24.0 - 0.5, np.arange(DAYS), anomaly)
cloud_h = np.clip(np.interp(np.arange(hours) / 24.0 - 0.5, np.arange(DAYS), cloud_day)
                  + 0.12 * rng.standard_normal(hours), 0.0, 1.0)
amplitude = (1.5 + 5.0 * (1.0 - cloud_h)) * (0.7 + 0.6 * spring[day_of_run])
daily_cycle = 0.5 * amplitude * np.cos(2 * np.pi * (hour_mid - 14.5) / 24.0)
station_offset = rng.normal(0.0, 0.3, n)
noise = np.zeros((hours, n))
for k in range(1, hours):
    noise[k] = 0.9 * noise[k - 1] + rng.normal(0.0, 0.15, n)
temperature = ((season + anomaly_h + daily_cycle)[:, None] + LAPSE * (z - REF_ELEVATION)[None, :]
               + station_offset[None, :] + noise)

# Precipitation: one event per wet day, station amounts around the country's.
west = (x.max() - x) / (x.max() - x.min()) - 0.5
station_factor = (1.0 + 0.0010 * (z - 300.0) + 0.25 * west)
precipitation = np.zeros((hours, n))
for d in np.nonzero(wet)[0]:
    amount = rng.gamma(0.8, 5.5)
    length = int(rng.integers(3, 17))
    begin = int(rng.integers(0, 24 - length + 1)) if length < 24 else 0
    share = rng.dirichlet(np.full(length, 1.5))
    for s in range(n):
        if rng.random() > 0.9:
            continue
        total = amount * station_factor[s] * rng.lognormal(0.0, 0.3)
        precipitation[d * 24 + begin:d * 24 + begin + length, s] = total * share
precipitation = np.round(precipitation, 1)

# Sun: elevation in the middle of the hour from the station's place.
decl = np.radians(23.44) * np.sin(2 * np.pi * (284 + doy) / 365.0)
b = 2 * np.pi * (doy - 81) / 364.0
equation_of_time = (9.87 * np.sin(2 * b) - 7.53 * np.cos(b) - 1.5 * np.sin(b)) / 60.0
solar = hour_mid[:, None] - 1.0 + lon[None, :] / 15.0 + equation_of_time[:, None]
sin_elev = (np.sin(np.radians(lat))[None, :] * np.sin(decl)[:, None]
            + np.cos(np.radians(lat))[None, :] * np.cos(decl)[:, None] * np.cos(np.radians(15.0 * (solar - 12.0))))
cloud = np.clip(cloud_h[:, None] + 0.1 * rng.standard_normal((hours, n)), 0.0, 1.0)
cloud[precipitation > 0.2] = 1.0
sunshine = np.where(sin_elev > 0.05, np.clip((0.9 - cloud) / 0.8, 0.0, 1.0), 0.0)
# Global radiation from the sun's geometry: the radiation at the top of the
# atmosphere on a level surface, 1367 W/m2 times the earth-sun distance factor
# times sin(h), of which the sky lets through 25 % under a full cloud cover and
# 75 % under a clear one (the coefficients 0.25 and 0.50 of the Angstrom
# relation in its usual default form, Rs = (0.25 + 0.50 n/N) Ra).
top_of_atmosphere = 1367.0 * (1.0 + 0.033 * np.cos(2 * np.pi * doy / 365.0))[:, None] * np.maximum(sin_elev, 0.0)
radiation = top_of_atmosphere * (0.25 + 0.50 * sunshine)

# Relative humidity (per cent).
humidity = (np.where(wet[day_of_run], 92.0, 82.0)[:, None]
            - np.where(wet[day_of_run], 6.0 if SUMMER else 10.0, 6.0 if SUMMER else 22.0)[:, None] * spring[day_of_run][:, None]
            - (2.0 + 10.0 * (1.0 - cloud)) * np.cos(2 * np.pi * (hour_mid[:, None] - 14.5) / 24.0)
            + rng.normal(0.0, 2.0, (hours, n)))
humidity = np.where(precipitation > 0.0, np.maximum(humidity, 96.0), humidity)
humidity = np.clip(humidity, 35.0, 100.0)

# Wind speed: higher on exposed uplands and at the airport, a weak daily cycle.
exposure = 1.0 + 0.002 * (z - 300.0) + np.array([0.15 if nm == "Luxembourg-Findel" else 0.0 for nm in names])
wind = (np.repeat(wind_day, 24)[:, None] * exposure[None, :]
        * (1.0 + 0.2 * np.cos(2 * np.pi * (hour_mid[:, None] - 14.0) / 24.0))
        * rng.lognormal(0.0, 0.2, (hours, n)))
wind = np.maximum(wind, 0.1)
gap = [k for k, s in enumerate(stamps) if datetime.datetime(2023, 1, 10, 1) <= s <= datetime.datetime(2023, 1, 13, 0)]
if not SUMMER:
    wind[gap, names.index("Vianden")] = np.nan


def stamp(s):
    """Year, month, day, hour with midnight written as hour 24 of the day before."""
    if s.hour == 0:
        p = s - datetime.timedelta(days=1)
        return p.year, p.month, p.day, 24
    return s.year, s.month, s.day, s.hour


def write(file, title, values, fmt):
    os.makedirs(os.path.join(here, FOLDER), exist_ok=True)
    with open(os.path.join(here, FOLDER, file), "w") as f:
        f.write(title + "; synthetic, make_meteo.py seed %d; time stamp = end of the hour, CET\n" % SEED)
        f.write("YY\tMM\tDD\tHH\t" + "\t".join("%.0f" % v for v in z) + "\n")
        f.write("YY\tMM\tDD\tHH\t" + "\t".join("%.0f" % v for v in x) + "\n")
        f.write("YY\tMM\tDD\tHH\t" + "\t".join("%.0f" % v for v in y) + "\n")
        f.write("YY\tMM\tDD\tHH\t" + "\t".join(names) + "\n")
        for k, s in enumerate(stamps):
            row = [str(MISSING) if np.isnan(v) else (fmt % v) for v in values[k]]
            f.write("%d\t%d\t%d\t%d\t" % stamp(s) + "\t".join(row) + "\n")


write("temperature.dat", "air temperature (degrees C), hourly", temperature, "%.1f")
write("precipitation.dat", "precipitation (mm per hour)", precipitation, "%.1f")
write("air_humidity.dat", "relative humidity (per cent), hourly", humidity, "%.0f")
write("wind_speed.dat", "wind speed (m/s), hourly", wind, "%.1f")
write("global_radiation.dat", "global radiation (Wh/m2 per hour)", radiation, "%.0f")
write("sunshine_duration.dat", "relative sunshine duration of the hour (0..1)", sunshine, "%.2f")

# A short account of what was made.
daily_t = temperature.reshape(DAYS, 24, n).mean(axis=1)
daily_p = precipitation.reshape(DAYS, 24, n).sum(axis=1)
print("%-18s %6s %7s %6s %6s %5s" % ("station", "z m", "P mm", "T C", "wet d", "snow d"))
for s in range(n):
    snow = np.sum((daily_p[:, s] >= 1.0) & (daily_t[:, s] <= 0.5))
    print("%-18s %6.0f %7.0f %6.1f %6d %5d" % (names[s], z[s], daily_p[:, s].sum(), temperature[:, s].mean(),
                                              np.sum(daily_p[:, s] >= 1.0), snow))
months = np.array([m.month for m in mid])
for mo in (5, 6, 7, 8, 9, 10) if SPINUP else (6, 7, 8) if SUMMER else (11, 12, 1, 2, 3, 4):
    sel = months == mo
    findel = names.index("Luxembourg-Findel")
    s_mean = sunshine[sel][sin_elev[sel] > 0.05].mean()
    expected = (top_of_atmosphere[sel, findel] * (0.25 + 0.50 * s_mean)).sum() / 1000.0
    print("month %2d: T %5.1f C, P %5.0f mm, sunshine %4.2f of daylight, RH %3.0f %%, "
          "global radiation at Findel %5.1f kWh/m2 (%5.1f at the mean sunshine)" % (
              mo, temperature[sel].mean(), precipitation[sel].sum() / n, s_mean, humidity[sel].mean(),
              radiation[sel, findel].sum() / 1000.0, expected))
