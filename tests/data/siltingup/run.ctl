# Silting-up on arable land: a 3 x 3 catchment of two subbasins whose three
# arable cells (land use 1, tilled on days 100 and 280) lie among grassland
# (21, no tillage). Hourly rain from 9 April 2000 (day 100, a tillage day)
# 20:00 to 10 April 07:00: two wet hours, three dry, two wet. Method 3 with
# the statements of the model's description; its grids are written each step.
$set $inputs = ./

[output_interval]
24     # progress report every 24 hours
0      # interpolation warnings off
0
0      # minutes from a record's time stamp to the end of its step
WriteAsciiGrids = 1

[output_list]
2      # number of subbasins reported one by one
1
2

[coordinates]
51.0   # geographic latitude
13.7   # geographic longitude
15.0   # reference meridian
-1.0   # time shift of data time to local time

[meteo_data_count]
1      # meteorological inputs

[meteo_names]
precipitation

[model_time]
20     # start hour
9      # start day
4      # start month
2000   # start year
7      # end hour
10     # end day
4      # end month
2000   # end year
0      # no scenarios

[precipitation]
4      # interpolation method: Thiessen polygons
$inputs//stations_precipitation.txt
none   # regression file, not read by this method
precipitation.grd  # result grid
0      # not written
1.0    # scaling factor
none 0 # statistic file and statcode (off)
999    # nodata bound
2      # idw weight (not used by Thiessen polygons)
0.5    # fraction of idw
1000   # search radius
0      # slope of the anisotropy axis
1      # anisotropy ratio b/a
0      # lower limit of results
0      # replacement below the lower limit
200    # upper limit of results
200    # replacement above the upper limit
0      # no scenarios

[zone_grid]
$inputs//zones.asc

[elevation_model]
$inputs//dem.asc

[standard_grids]
2
$inputs//landuse.asc landuse 0
$inputs//soil_types.asc soil_types 0

[variable_grids]
3
$inputs//albedo.asc albedo 0 0.2
0      # not written
0      # made from the default value; the land-use table gives its values
$inputs//SurfStorSiltingUp.asc SurfStorSiltingUp 0 0
0      # not written
0      # made from the default value, the file is not read
$inputs//vegetation_coverage_degree1.asc vegetation_coverage_degree1 0 0.5
0      # not written
0      # made from the default value; the land-use table gives its values

[region_transition_distance]
150    # metres over which neighbouring regions blend

[landuse_table]
2      # land-use types
21 grassland 0.2 80 80 70 60 50 40 40 50 60 70 80 80 100 150 250 300 0.5 3.0 3.5 1.0 0.02 0.1 0.1 0.02 0.5 0.9 0.9 0.5 0.1 0.3 0.3 0.1 1.0 3.45
1 arable method VariableDayCount {
  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45;
  JulDays = 1 110 170 250 366;
  Albedo = 0.2 0.2 0.2 0.2 0.2;
  rsc = 100 80 60 70 100;
  LAI = 0.5 1 4 2 0.5;
  Z0 = 0.02 0.02 0.1 0.05 0.02;
  VCF = 0.1 0.1 0.8 0.4 0.1;
  RootDepth = 0.2 0.3 0.8 0.5 0.2;
  AltDep = 0 0 0 0 0;
  SoilTillage = 100 280;     # spring and autumn
  SR_ResidCovrg = 0.1 0.1 0.3 0.2 0.1;
}

[soil_table]
1      # number of soil types
5 loam 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 4 0.2 1000 0.5

[irrigation]
0      # irrigation off
1440   # time interval in minutes

[radiation_correction]
0
1440

[substance_transport]
0      # number of tracers

[precipitation_correction]
0      # no correction
0.5
1.0
0.0
1.0
0.0

[RegionalSuperposition]
0
60

[evapotranspiration]
0
1440

[snow_model]
0
1440

[interception_model]
0
1440

[SiltingUpModel]
1      # flow control parameter
60     # time interval in minutes
3      # method: the statements below
sdisp.stat 2001   # SDISP statistic: every subbasin, every step
qdsu.stat 2001    # QDSU statistic
sdisp.asc
0      # not written
rainpause.asc
0
ekin.asc
2      # a dated grid every step
tsbb.asc
0
qdsu.asc
2      # a dated grid every step
1 2    # subbasin codes of the minimum rain pause
0.1 0.1  # days
0      # state grids start at 0
SiltingUpExpressions {
  X = 65;
  Y = 12.2 * K^0.52 * (100*L)^(-0.64);
  W = (P > 0.05) * 20;
  Z = 0.01;
  V = (Y + (X-Y) * EXP(-Z*Q)) * R/60;
}

[unsatzon_model]
0
1440

[SurfaceRoutingModel]
0
1440

[groundwater_flow]
0
1440

[routing_model]
0      # flow control parameter
60     # time interval in minutes

[special_output]
0
1440

[data_assimilation]
0
1440
