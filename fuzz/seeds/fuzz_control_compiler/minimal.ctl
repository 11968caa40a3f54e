# Minimal control file: one 3 x 3 catchment of two subbasins, one day.
# Besides the zones and the elevation model it reads the river links, an
# albedo grid (re-read from dated files "albedo.asc_YYYYMMDDHH" on the 15th
# day of each month, back to its loaded values 24 steps later) and flow times
# whose hole in the north-west corner is filled from its neighbours and
# written once as "flow_times.asc.filled". The land-use and soil-type grids
# carry the codes of their tables, which the set-up turns into entry numbers;
# the root depth of the land use is written as "root_depth1.asc" at each day end.
# Symbols: a "$set" line defines one, "$name" uses it, "//" glues it to what follows.
# Four meteorological inputs set the calendar: hourly temperature from three
# stations by a regression on elevation fitted to them at every step, mixed
# with inverse distance weighting; wind speed by inverse distance weighting;
# precipitation by Thiessen polygons; air humidity by bicubic splines on a
# regular mesh of 16 stations. The run takes their six records from 0:00 to
# the end hour 5:00 and writes the grids at every step ("temperature_20000101.0100" ...).
# Precipitation is corrected for wind and for its form (rain above 0.5 degrees,
# snow below). Two regional superpositions over the region grid "regions.asc"
# (the high west, the low east) make the wind speed of exposed cells and its
# mean with the station wind; while they are on, the correction works on the
# interpolated precipitation grid after them.
# Every sub-model of the water balance has its section and is switched off
# (first value 0, then its time step).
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
4      # meteorological inputs

[meteo_names]
temperature
precipitation
wind_speed
air_humidity

[model_time]
0      # start hour
1      # start day
1      # start month
2000   # start year
5      # end hour
1      # end day
1      # end month
2000   # end year

[temperature]
11     # interpolation method: regression on elevation from the stations, plus idw
$inputs//stations_temperature.txt
1000 1500 200 0 0  # one regression below 1000 m (all stations), no inversion, tolerance, no overlap, no clusters
temperature.grd    # result grid
2      # write code: a dated grid every step
1.0    # scaling factor
none 0 # statistic file and statcode (off)
99     # nodata bound: values beyond +-99 are missing
2      # idw weight
0.5    # fraction of idw (method 3 only)
1000   # search radius in metres
0      # slope of the anisotropy axis
1      # anisotropy ratio b/a
-60    # lower limit of results
-60    # replacement below the lower limit
50     # upper limit of results
50     # replacement above the upper limit
0      # no scenarios

[precipitation]
4      # interpolation method: Thiessen polygons
$inputs//stations_precipitation.txt
none   # regression file, not read by this method
precipitation.grd  # result grid
2      # write code: a dated grid every step
1.0    # scaling factor
precipitation.stat 2001  # statistic file and statcode: every subbasin, every step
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

[wind_speed]
1      # interpolation method: inverse distance weighting
$inputs//stations_wind_speed.txt
none   # regression file, not read by this method
wind_speed.grd     # result grid
2      # write code: a dated grid every step
1.0    # scaling factor
none 0 # statistic file and statcode (off)
99     # nodata bound
2      # idw weight
0.5    # fraction of idw (method 3 only)
1000   # search radius in metres
0      # slope of the anisotropy axis
1      # anisotropy ratio b/a
0      # lower limit of results
0      # replacement below the lower limit
60     # upper limit of results
60     # replacement above the upper limit
0      # no scenarios

[air_humidity]
7      # interpolation method: bicubic splines on the station mesh
$inputs//stations_humidity.txt
none   # regression file, not read by this method
air_humidity.grd   # result grid
2      # write code: a dated grid every step
1.0    # scaling factor
none 0 # statistic file and statcode (off)
999    # nodata bound
2      # idw weight, where the splines give no value
0.5    # fraction of idw (method 3 only)
1000   # search radius
0      # slope of the anisotropy axis (found from the stations)
1      # anisotropy ratio b/a (found from the stations)
0      # lower limit of results
0      # replacement below the lower limit
100    # upper limit of results
100    # replacement above the upper limit
0      # no scenarios

[zone_grid]
$inputs//zones.asc

[elevation_model]
$inputs//dem.asc

[standard_grids]
6
$inputs//river_links.asc river_links 0
$inputs//landuse.asc landuse 0
$inputs//soil_types.asc soil_types 0
$inputs//albedo.asc albedo fillcode = 0 periodicity = 1 M 15 persistent = 0 24 statfile = albedo.stat statcode = 2024
$inputs//flow_times.asc flow_times 1 writecode = 8
$inputs//regions.asc regression_regions 0

[variable_grids]
2
$inputs//soil_storage.asc soil_storage 0 0.5
0      # not written
0      # made from the default value, the file is not read
root_depth1.asc root_depth1 0 0.5
4      # written at each day end
0      # made from the default value; the land-use table gives its values

[region_transition_distance]
150    # metres over which neighbouring regions blend

[landuse_table]
2      # land-use types: one written on one line, one as a block
# code name albedo, canopy resistance January..December, four fixpoint days,
# LAI, roughness, vegetation cover and root depth at them, root distribution
# and dry-reduction suction
21 grassland 0.2 80 80 70 60 50 40 40 50 60 70 80 80 100 150 250 300 0.5 3.0 3.5 1.0 0.02 0.1 0.1 0.02 0.5 0.9 0.9 0.5 0.1 0.3 0.3 0.1 1.0 3.45
12 forest method VariableDayCount {
  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45;
  JulDays = 1 110 170 250 366;
  Albedo = 0.15 0.15 0.12 0.12 0.15;
  rsc = 100 80 60 70 100;
  LAI = 2 4 8 6 2;
  Z0 = 1 1 1 1 1;
  VCF = 0.8 0.9 0.95 0.9 0.8;
  RootDepth = 1.0 1.2 1.5 1.4 1.0;
  AltDep = 0 0.025 0.025 -0.025 0;
}

[soil_table]
2      # number of soil types
# one-line row: code name FCap mSB ksat_topmodel suction method theta_sat
# theta_res alpha Par_n layers thickness maxratio recession-base
5 loam 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 4 0.2 1000 0.5
3 sand_over_clay MultipleHorizons {
  layers = 2 2;                # numerical layers per horizon
  thickness = 0.1 0.3;         # m, per layer of each horizon
  ksat = 1e-4 5e-6;            # m/s
  theta_sat = 0.43 0.38;
  theta_res = 0.045 0.068;
  alpha = 14.5 0.8;            # 1/m
  Par_n = 2.68 1.09;
  k_recession = 0.9 0.8;       # ksat falls with depth inside each horizon
}

[GlobalSoilParameters]
psi_FC_global = 330;                     # cm
usePsiFCglobalForUnassignedOnly = 1;     # only where psi_FC is not given

[irrigation]
0      # irrigation off
1440   # time interval in minutes

[radiation_correction]
0      # no correction of radiation by slope and aspect
1440   # time interval in minutes

[substance_transport]
0      # number of tracers

[precipitation_correction]
1      # switch: P' = P (a + b u), rain constants above the threshold
0.5    # threshold temperature between rain and snow
1.05   # rain constant
0.01   # rain slope per wind speed
1.2    # snow constant
0.1    # snow slope per wind speed

[RegionalSuperposition]
1      # flow control parameter
60     # time interval in minutes
NumberOfEntities = 2;
wind_speed_exposed {
  entityinputgrid = wind_speed; regions = 1, 2; weights = 1.3, 0.8;
  outputgrid = wind_speed_exposed.grd; writecode = 2;
  outputtable = wind_speed_exposed.stat; statcode = 2001;
}
wind_speed_mean {
  entityinputgrid = wind_speed; regions = 1 2; weights = 0.5 0.5;
  entityinputgrid = wind_speed_exposed; regions = 1 2; weights = 0.5 0.5;
  outputgrid = wind_speed_mean.grd; writecode = 2; outputtable = none; statcode = 0;
}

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
0
1440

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
