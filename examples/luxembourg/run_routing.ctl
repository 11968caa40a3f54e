# Luxembourg: the country on 1 km cells (2737 cells, 42 subbasins, 12 cantons
# as regions), driven by hourly data of 12 stations for the winter half-year
# 1 November 2022 to 30 April 2023 (4344 steps). Run it from this folder:
#   mkdir -p out && ../../build/app/tarnuvzo64 run.ctl
# Inputs: prepare.sh made the grids, make_meteo.py the station files.
# Outputs in out/: monthly means of temperature, monthly sums of
# precipitation and global radiation, daily subbasin statistics of
# temperature and precipitation; show.sh draws them.
#
# $meteo_inputs is the number of meteorological inputs read from the top of
# [meteo_names]: 6, all of them. There is no run of the terrain alone: the
# sub-models need the weather (with 0 the set-up stops with 33).
$set $meteo_inputs = 6
$set $in = ./
$set $out = out/

[output_interval]
720    # progress report every 720 hours
0      # interpolation warnings off
0
0      # the time stamp of a record is the end of its hour
WriteAsciiGrids = 1
DefaultOutputDirectory = $out

[output_list]
3      # subbasins reported one by one:
5      # upper Clerve (Clervaux, Troisvierges)
13     # Alzette at Mersch
20     # Sure at Diekirch

[coordinates]
49.8   # geographic latitude
6.1    # geographic longitude
15.0   # reference meridian: station time is CET
0.0    # time shift of data time to local time

[meteo_data_count]
$meteo_inputs

[meteo_names]
temperature
precipitation
air_humidity
wind_speed
global_radiation
sunshine_duration

[model_time]
1      # start hour
1      # start day
11     # start month
2022   # start year
24     # end hour
30     # end day
4      # end month
2023   # end year

[zone_grid]
$in//zones.asc

[elevation_model]
$in//dem.asc

[standard_grids]
3
$in//river_links.asc river_links 0
$in//flow_times.asc flow_times 0 writecode = 8
$in//regions.asc regression_regions 0

[variable_grids]
0

[region_transition_distance]
2000   # metres: cantons blend over two cells

[landuse_table]
0

[soil_table]
0

# Meteorological inputs. Items: method; station file; regression file (not
# read by methods 1 and 4); result grid; write code; scaling factor;
# statistic file and statcode; N (values outside -N..N are missing); idw
# weight; idw share (method 3); search radius (m); anisotropy direction and
# ratio; lower limit and its replacement; upper limit and its replacement;
# scenarios off.

# Inverse distance weighting; to be replaced by method 11 (regression on
# elevation plus idw of what it leaves). For method 11 the third line becomes
# the regression line '1000 1500 200 0 0': one regression below 1000 m, no
# inversion, tolerance 200 m, no overlap, no clusters.
[temperature]
1
$in//meteo/temperature.dat
none
temperature.asc
70     # monthly means
1.0
temperature.stat 2024   # daily means of every subbasin
999
2.0
0.5
60000
0.0
1.0
-50.0
-50.0
50.0
50.0
0

[precipitation]
1
$in//meteo/precipitation.dat
none
precipitation.asc
30     # monthly sums
1.0
precipitation.stat 4024   # daily sums of every subbasin
999
2.0
0.5
60000
0.0
1.0
0.0
0.0
200.0
200.0
0

# Relative humidity in per cent in the station file, 0..1 on the grid.
[air_humidity]
1
$in//meteo/air_humidity.dat
none
air_humidity.asc
0
0.01
air_humidity.stat 0
999
2.0
0.5
60000
0.0
1.0
0.0
0.0
100.0
100.0
0

[wind_speed]
1
$in//meteo/wind_speed.dat
none
wind_speed.asc
0
1.0
wind_speed.stat 0
999
2.0
0.5
60000
0.0
1.0
0.0
0.0
60.0
60.0
0

[global_radiation]
1
$in//meteo/global_radiation.dat
none
global_radiation.asc
30     # monthly sums
1.0
global_radiation.stat 0
999
2.0
0.5
60000
0.0
1.0
0.0
0.0
1200.0
1200.0
0

# Each cell takes the value of its nearest station.
[sunshine_duration]
4
$in//meteo/sunshine_duration.dat
none
sunshine_duration.asc
0
1.0
sunshine_duration.stat 0
999
2.0
0.5
60000
0.0
1.0
0.0
0.0
1.0
1.0
0

[irrigation]
0      # irrigation off
60     # time interval in minutes

[radiation_correction]
1      # correction of radiation and temperature by slope, aspect and shading
60     # time interval in minutes
1      # method
corr_temperature.asc
0      # write code
2.0    # temperature scaling
radiation_correction.asc
70     # monthly means of the correction factor
shadow.asc
0
1      # recompute every step
4      # sub-intervals per step

[substance_transport]
0      # number of tracers

[precipitation_correction]
0      # switch
0.0    # threshold temperature between rain and snow
1.0    # rain constant
0.0    # rain slope per wind speed
1.0    # snow constant
0.0    # snow slope per wind speed

[RegionalSuperposition]
0      # flow control parameter
60     # time interval in minutes

[evapotranspiration]
0
60

[snow_model]
0
60

[interception_model]
0
60

[SiltingUpModel]
0
60

[unsatzon_model]
0      # the soil model: off in a full run; a routing-only run reads line 21
60
-
-
-
-
-
-
-
-
-
-
-
-
-
-
-
-
-
-
Qg_routing_only.stat 2001   # runoff of a former run (make_runoff.py)

[SurfaceRoutingModel]
0
60

[groundwater_flow]
0
60

[routing_model]
1      # flow control parameter
60     # time interval in minutes
1.0 3000.0 20 4   # velocity limits, table rows, sub-intervals
Q_routed_routing_only.stat 2001   # routed discharge of every subbasin, hourly
none   # no observed discharge
0
0
TG 6 (AE=104.0, AF=1)
  OL 1 (kh=1 kv=6 bh=10.6 bv=106.1 th=0.81 mh=30 mv=15 I=0.0109 L=2000 AE=50.0)
  OL 2 (kh=1 kv=6 bh=9.7 bv=97.2 th=0.77 mh=30 mv=15 I=0.0049 L=3000 AE=42.0)
TG 9 (AE=437.0, AF=1)
  OL 3 (kh=1 kv=6 bh=21.7 bv=216.9 th=1.24 mh=30 mv=15 I=0.0024 L=14000 AE=209.0)
  OL 4 (kh=1 kv=6 bh=16.6 bv=166.4 th=1.06 mh=30 mv=15 I=0.0032 L=8000 AE=123.0)
TG 12 (AE=379.0, AF=1)
  OL 5 (kh=1 kv=6 bh=24.3 bv=243.3 th=1.33 mh=30 mv=15 I=0.0073 L=17000 AE=263.0)
  OL 6 (kh=1 kv=6 bh=15.3 bv=153.0 th=1.01 mh=30 mv=15 I=0.0065 L=4000 AE=104.0)
TG 13 (AE=527.0, AF=1)
  OL 9 (kh=1 kv=6 bh=31.4 bv=313.6 th=1.55 mh=30 mv=15 I=0.0042 L=17000 AE=437.0)
  OL 10 (kh=1 kv=6 bh=11.8 bv=118.1 th=0.86 mh=30 mv=15 I=0.0127 L=5000 AE=62.0)
TG 14 (AE=248.0, AF=1)
  OL 7 (kh=1 kv=6 bh=14.7 bv=147.0 th=0.98 mh=30 mv=15 I=0.0005 L=2000 AE=96.0)
  OL 8 (kh=1 kv=6 bh=11.1 bv=111.2 th=0.83 mh=30 mv=15 I=0.0075 L=4000 AE=55.0)
TG 11 (AE=165.0, AF=1)
  SP 1 (file = $out//upper_sure_lake_routing_only.txt V0 = 50000000 A0 = 3800000 W0 = 319 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 60 UseRunningAvg = 24)
  AL 1 (modus = extern upper_sure_drinking_water.txt 0 1 0.7 m3/s)
TG 17 (AE=613.0, AF=1)
  OL 11 (kh=1 kv=6 bh=19.3 bv=192.7 th=1.16 mh=30 mv=15 I=0.0044 L=14000 AE=165.0)
  OL 12 (kh=1 kv=6 bh=29.2 bv=292.0 th=1.48 mh=30 mv=15 I=0.0075 L=4000 AE=379.0)
TG 19 (AE=833.0, AF=1)
  OL 13 (kh=1 kv=6 bh=34.4 bv=344.3 th=1.64 mh=30 mv=15 I=0.0082 L=6000 AE=527.0)
  OL 14 (kh=1 kv=6 bh=23.6 bv=236.2 th=1.31 mh=30 mv=15 I=0.0028 L=11000 AE=248.0)
TG 20 (AE=1600.0, AF=1)
  OL 17 (kh=1 kv=6 bh=37.1 bv=371.4 th=1.71 mh=30 mv=15 I=0.0113 L=8000 AE=613.0)
  OL 18 (kh=1 kv=6 bh=10.8 bv=108.2 th=0.82 mh=30 mv=15 I=0.0205 L=4000 AE=52.0)
  OL 19 (kh=1 kv=6 bh=40.0 bv=400.0 th=1.88 mh=30 mv=15 I=0.0037 L=5000 AE=833.0)
TG 23 (AE=162.0, AF=1)
  OL 15 (kh=1 kv=6 bh=13.1 bv=130.8 th=0.92 mh=30 mv=15 I=0.0095 L=8000 AE=76.0)
  OL 16 (kh=1 kv=6 bh=11.0 bv=110.2 th=0.83 mh=30 mv=15 I=0.0060 L=4000 AE=54.0)
TG 34 (AE=1672.0, AF=1)
  OL 20 (kh=1 kv=6 bh=40.0 bv=400.0 th=2.29 mh=30 mv=15 I=0.0054 L=10000 AE=1600.0)
  OL 21 (kh=1 kv=6 bh=10.4 bv=103.9 th=0.80 mh=30 mv=15 I=0.0074 L=2000 AE=48.0)
TG 36 (AE=239.0, AF=1)
  OL 22 (kh=1 kv=6 bh=10.4 bv=103.9 th=0.80 mh=30 mv=15 I=0.0146 L=3000 AE=48.0)
  OL 23 (kh=1 kv=6 bh=19.1 bv=190.9 th=1.15 mh=30 mv=15 I=0.0041 L=6000 AE=162.0)
end

# The Upper Sure lake at its dam near Esch-sur-Sure (subbasin 11): the outflow
# follows the stored volume (m3 -> m3/s), 0.7 m3/s go to drinking water.
[abstraction_rule_reservoir_1]
4
0 0
30000000 1
50000000 3
60000000 20


[special_output]
0
60

[data_assimilation]
0
60
