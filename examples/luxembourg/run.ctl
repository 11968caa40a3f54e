# Luxembourg: the country on 1 km cells (2737 cells, 42 subbasins, 12 cantons
# as regions), driven by hourly data of 12 stations for the winter half-year
# 1 November 2022 to 30 April 2023 (4344 steps). Run it from this folder:
#   mkdir -p out && ../../build/app/tarnuvzo64 run.ctl
# Inputs: prepare.sh made the grids, make_meteo.py the station files.
# Outputs in out/: monthly means of temperature, monthly sums of
# precipitation and global radiation, daily subbasin statistics of
# temperature and precipitation; show.sh draws them.
#
# $meteo_inputs is the number of meteorological inputs read from
# [meteo_names]: 6 for the full run; 0 loads the terrain only (zones,
# elevation model, slope and aspect, cell sizes, regions), in one step.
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
0
60

[SurfaceRoutingModel]
0
60

[groundwater_flow]
0
60

[routing_model]
0      # flow control parameter
60     # time interval in minutes

[special_output]
0
60

[data_assimilation]
0
60
