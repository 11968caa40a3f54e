# Every module of the TOPMODEL build that keeps a state, on the minimal
# catchment of topmodel_basin (3 x 3 cells of 100 m, two subbasins) for runs
# split into chains: Penman-Monteith evapotranspiration with radiation and
# sunshine, degree-day snow, interception with snow on the canopy (method 21)
# of a forest whose parameters change every day, the soil model, infiltration
# and routing. Hourly steps from 2000-01-01 00:00; the weather and the model
# time are the test's. Every state grid is written at the end as binary
# doubles; the read flags (lines "0  # states read") the test switches on for
# the runs that go on from a state file.
$set $inputs = ./

[output_interval]
24     # progress report every 24 hours
0      # interpolation warnings off
0
0      # minutes from a record's time stamp to the end of its step
WriteAsciiGrids = 0
WriteDoubleGrids = 1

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
6      # meteorological inputs

[meteo_names]
temperature
precipitation
wind_speed
air_humidity
global_radiation
sunshine_duration

[model_time]
0      # start hour
1      # start day
1      # start month
2000   # start year
23     # end hour
1      # end day
1      # end month
2000   # end year

[temperature]
11     # interpolation method: regression on elevation from the stations, plus idw
$inputs//stations_temperature.txt
1000 1500 200 0 0  # one regression below 1000 m (all stations), no inversion, tolerance, no overlap, no clusters
temperature.grd    # result grid
0      # not written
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
0      # not written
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
0      # not written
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

[global_radiation]
1      # interpolation method: inverse distance weighting
$inputs//stations_radiation.txt
none   # regression file, not read by this method
global_radiation.grd
0      # write code: a dated grid every step
1.0    # scaling factor
none 0 # statistic file and statcode (off)
9999   # nodata bound
2      # idw weight
0.5    # fraction of idw (method 3 only)
1000   # search radius in metres
0      # slope of the anisotropy axis
1      # anisotropy ratio b/a
0      # lower limit of results
0      # replacement below the lower limit
2000   # upper limit of results
2000     # replacement above the upper limit
0      # no scenarios

[sunshine_duration]
1      # interpolation method: inverse distance weighting
$inputs//stations_sunshine.txt
none   # regression file, not read by this method
sunshine_duration.grd
0      # write code: a dated grid every step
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
2000   # upper limit of results
2000     # replacement above the upper limit
0      # no scenarios

[air_humidity]
7      # interpolation method: bicubic splines on the station mesh
$inputs//stations_humidity.txt
none   # regression file, not read by this method
air_humidity.grd   # result grid
0      # not written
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
$inputs//zones.asc zonegrid_soilmodel 0
$inputs//landuse.asc landuse 0
$inputs//soil_types.asc soil_types 0
$inputs//flow_times.asc flow_times 0
$inputs//topographic_index.asc topographic_faktor 0
$inputs//regions.asc regression_regions 0

[variable_grids]
3
albedo.asc albedo 0 0.2
0      # not written
0      # made from the default value; the land-use table gives its values
$inputs//soil_storage.asc soil_storage 0 0.5
3
0      # states read
root_depth1.asc root_depth1 0 0.5
0      # not written
0      # made from the default value; the land-use table gives its values

[region_transition_distance]
150    # metres over which neighbouring regions blend

[landuse_table]
2      # land-use types: one written on one line, one as a block
# code name albedo, canopy resistance January..December, four fixpoint days,
# LAI, roughness, vegetation cover and root depth at them, root distribution
# and dry-reduction suction
21 grassland 0.2 80 80 70 60 50 40 40 50 60 70 80 80 100 150 250 300 0.5 3.0 3.5 1.0 0.02 0.1 0.1 0.02 0.5 0.9 0.9 0.5 0.5 0.5 0.5 0.5 1.0 3.45
12 forest method VariableDayCount {
  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45;
  JulDays = 1 110 170 250 366;
  Albedo = 0.15 0.15 0.12 0.12 0.15;
  rsc = 100 80 60 70 100;
  LAI = 2 4 8 6 2;
  Z0 = 1 1 1 1 1;
  VCF = 0.8 0.9 0.95 0.9 0.8;
  RootDepth = 1.2 1.2 1.2 1.2 1.2;
  AltDep = 0 0.025 0.025 -0.025 0;
}

[soil_table]
2      # number of soil types
# code name FCap mSB (vol. %) ksat_topmodel (m/s) suction (mm)
5 loam 25 35 2e-7 300
3 sand 15 40 5e-5 100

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
  outputgrid = wind_speed_exposed.grd; writecode = 0;
  outputtable = wind_speed_exposed.stat; statcode = 2001;
}
wind_speed_mean {
  entityinputgrid = wind_speed; regions = 1 2; weights = 0.5 0.5;
  entityinputgrid = wind_speed_exposed; regions = 1 2; weights = 0.5 0.5;
  outputgrid = wind_speed_mean.grd; writecode = 0; outputtable = none; statcode = 0;
}

[evapotranspiration]
1
60
1
1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2
0.2 0.2 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.2 0.2
1.0
pet.asc
0
pet.stat 4001
etr.asc
0
etr.stat 4001
pet_soil.asc
0
pet_soil.stat 0
etr_soil.asc
0
etr_soil.stat 4001
snow_evaporation.asc
0
snow_evaporation.stat 4001
pet_interception.asc
0
pet_interception.stat 0
rg_corrected.stat 0
0.23 0.33 0.34 0.10
0.072 -0.808 1.749 -0.239
0.7 0.1
1000
4 5 7 9 10 10 10 9 8 6 4 3
0.6 0.1
cloudiness.stat 0
HamonCorrectionOpenWater = 1.0

[snow_model]
1
60
1
1.0
0.5
0.0
0.1
0.5
2.5 2.5 3.0 3.5 4.0 4.0 4.0 4.0 3.5 3.0 2.5 2.5
1.0
0.5
0.01
1.0
3.0
0.5
0.9
rain.asc
0
rain.stat 0
snowfall.asc
0
snowfall.stat 4001
snow_days.asc
3
snow_days.stat 0
snow_age.asc
3
snow_age.stat 0
snow_albedo.stat 0
snow_outflow.asc
0
snow_outflow.stat 0
melt.asc
0
melt.stat 4001
snow_solid.asc
3
snow_liquid.asc
3
snow_storage.stat 2001
snow_storage.asc
3
0      # states read

[interception_model]
1
60
21
throughfall.asc
0
throughfall.stat 0
interception_evaporation.asc
0
interception_evaporation.stat 4001
interception_storage.asc
3
interception_storage.stat 2001
0.3
0      # states read
canopy_temperature.asc
0
canopy_temperature.stat 0
canopy_humidity.asc
0
canopy_humidity.stat 0
canopy_radiation.asc
0
canopy_radiation.stat 0
canopy_wind.asc
0
canopy_wind.stat 0
canopy_snow_load.asc
3
canopy_snow_load.stat 2001
canopy_snow_age.asc
3
canopy_snow_age.stat 0
canopy_snow_albedo.asc
3
canopy_snow_albedo.stat 0
canopy_snow_sublimation.asc
0
canopy_snow_sublimation.stat 4001
canopy_snow_unload.asc
0
canopy_snow_unload.stat 0
canopy_liquid_output.asc
0
canopy_liquid_output.stat 0
0.5
0.3
1.0

[soil_model]
1      # flow control parameter for the soil model
60     # time interval for the soil model in minutes
2      # Methode fuer: with delayed base flow
sd.asc
3      # state grids: written at the end
suz.asc
3
sif.asc
3
sbia.asc
3
nfkia.asc
3
ssp.asc
3
qd.asc
0
qi.asc
0
peak.asc
qd.stat 2001
qi.stat 2001
qb.stat 2001
qbb.stat 2001
qg.stat 2001
sb.stat 2001
suz.stat 2001
sif.stat 2001
sd.stat 2001
1 2     codes
0.02 0.03   m (m)
1e-5 2e-5   Tkorr
1 1         Kkorr
2 3         k_ELS_QD (h)
10 10       SHmax (mm)
5 5         k_ELS_QI (h)
100 100     k_ELS_QBB (h)
0.01 0.01   alpha (mm/h)
0.1 0.1     QBBini
2 2         SUZini (mm)
0.5 0.5     SDini (share of nFK)
5 5         Pgrenz (mm/h)
0.5 0.5     Rrueck
0.3 0.3     QDsnow
0      # states read
storage.txt

[infiltration_model]
1      # infiltration on
60     # Intervall in minutes
infex.asc
0
infex.stat 2001
satt.asc
0
0.2    # macropore fraction

[routing_model]
1      # flow control parameter
60     # time interval in minutes
1.0 3000.0 20 4
Q_routed.stat 2001
none
0
0
TG 2 (AE=0.09, AF=1)
  OL 1 (kh=1 kv=6 bh=2 bv=20 th=0.5 mh=30 mv=15 I=0.01 L=300 AE=0.04)
end

[special_output]
0
1440

[data_assimilation]
0
1440
