# The dynamic glacier through its yearly update: the tables and stations of
# varivazu_chain on 15 x 15 cells of 100 m in four subbasins, four days of
# station weather (hourly steps, each ending an hour after its stamp; this
# file runs the first day, the tests all four).
# Glacier method 11 on glaciers in subbasins 1 and 2; the yearly update (2
# January, 23:00) turns every cell whose snow exceeds 40 mm into glacier,
# giving subbasins 3 and 4 their first glacier cells; the warm days melt them.
# Energy-balance snow (method 5) with the canopy energy balance (interception
# 31), the layered snow model and heat transfer in the soil. Every state the
# next run of a chain needs is written at the end of a run (write code 3)
# under the name it is read from, the glacier's fraction and code grids too.
$set $inputs = ./

[output_interval]
24     # progress report every 24 hours
0      # interpolation warnings off
0
60     # minutes from a record's time stamp to the end of its step
WriteAsciiGrids = 0
WriteDoubleGrids = 1

[output_list]
4      # number of subbasins reported one by one
1
2
3
4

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
10
$inputs//glacier_fraction.asc GlacierizedCells 0 writecode = 3
$inputs//glacier_codes.asc GlacierCodes 0 writecode = 3
$inputs//max_ponding_storage.asc max_ponding_storage 0
$inputs//zones.asc zonegrid_soilmodel 0
$inputs//river_links.asc river_links 0
$inputs//landuse.asc landuse 0
$inputs//soil_types.asc soil_types 0
$inputs//albedo.asc albedo fillcode = 0 periodicity = 1 M 15 persistent = 0 24 statfile = albedo.stat statcode = 2001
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
5      # method: energy balance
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
snow_temp.asc
3
snow_temp.stat 0
surf_temp.asc
3
surf_temp.stat 0
input_mass.asc
0
input_mass.stat 0
mobile_mass.asc
0
mobile_mass.stat 0
deposition.asc
0
deposition.stat 0
55
1
30
0.01
1
1
1.0

[ice_firn]
11     # Glacier-Method for
6.0    # DDFice  for
5.0    # DDFfirn for
4.0    # DDFsnow for
1.0    # MF  for
0      # Aice_min for
0      # Aice_max for
0      # Asnow_min for
0      # Asnow_max for
24     # kice_els for
48     # kfirn_els
12     # ksnow_els for
0      # initial Qice_els for
0      # initial Qfirn_els
0      # initial Qsnow_els for
firn.asc
2
qfirn.stat 2001
ice.asc
2
qice.stat 2001
qglac.stat 2001
qsnowglac.stat 2001
0      # states read
3 250 0.5
2 1
34 1.375 2 0
firn.stk
3
firn.stat 2001
gmb.asc
3
oldgmb.asc
3
gmb1.stat 2001
gmb2.stat 2001
1.0
snowglac.stat 2001
solidg.asc
3
liquidg.asc
3
totalg.asc
3
meltg.asc
2
surftempg.asc
3
snowtempg.asc
3
evapg.asc
2
40 0.25

[interception_model]
1
60
31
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
canopy_energy_balance.asc
0
canopy_energy_balance.stat 2001
canopy_temperature_eb.asc
0
canopy_temperature_eb.stat 2001
canopy_temperature_old.asc
3
canopy_temperature_old.stat 0
canopy_dummy.asc
0
canopy_dummy.stat 0

[SiltingUpModel]
0
1440

[unsatzon_model]
1      # flow control parameter for unsatzon
60     # time interval for unsatzon in minutes
2      # methode of solution
0      # surface water interaction
1      # pond
0      # drainage
0      # clay
1e-8   # k_sat clay
3      # ini_gw_level
qdrain.stat 0
gwstand.stat 0
gwn.stat 0
sb1.stat 0
sb2.stat 0
root.stat 0
infex.stat 0
pond.stat 0
qd.stat 0
qi.stat 0
qb.stat 0
qg.stat 2001
gwin.stat 0
gwex.stat 0
macro.stat 0
infilt.stat 0
sb05.asc
3
sb1.asc
3
wurz.asc
0
theta.asc
3
hh.asc
3
hgeo.asc
3
qunten.asc
0
gwstand.asc
3
gwtheta.asc
3
gwn.asc
0
gwlevel.asc
3
qdrain.asc
0
satt.asc
0
infex.asc
0
qd.asc
2
qi.asc
2
deltagw.asc
2
gwin.asc
0
gwex.asc
0
pond.asc
3
uprise.asc
0
percol.asc
0
macro.asc
0
irrig.asc
0
0 0   # control point
qbottom.txt
theta.txt
hhyd.txt
other.txt
etr.txt
interflow.txt
1 4
2 2
3 3
0.1 0.1
4 4
0.5 0.5
0.2 0.2
0      # states read
storage.txt

[SurfaceRoutingModel]
0
1440

[groundwater_flow]
0
1440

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

[heat_transfer]
1      # switch
11     # method of heat transfer modelling: implicit
0
0
12     # dTModLowBoundBase
-0.007 # dTModLapseRate
800    # dTModCDrySoil
1500   # dTModRhoDrySoil
0.58   # dTModLamDrySoil
1e-10  # dTModKmin
0.5562 # dTModLamWat
2.33   # dTModLamIce
4187   # dTModCWater
1940   # dTModCIce20
2090   # dTModCIce0
334000 # dTModLatHeat
1000   # dTModRhoWater
1.22   # dTModFactor
0.5    # dTModSEForStat
60     # dTModShortestStep
1800   # dTModLongestStep
1      # dTModNFactorFreezing
1      # dTModNFactorThawing
temperature.txt
temper.stat 0
temper.stk
3      # at the end
thaw.asc
2
se.stk
0

[LayeredSnowModel]
1      # switch
1      # method of layered snow model
400    # dLayeredSnowMaxDensity
500
0.5    # dTOffsetFreshSnow
0      # dDrainageDensitiySnow
0.1    # dWaterHoldingCapacity
1      # dSEeffectiveness
1      # dSEeffectivenessSoil
swes.stk
3
swel.stk
3
tsnow.stk
3
thsnow.stk
3
hhsnow.stk
3
hgsnow.stk
3
qusnow.stk
3
thick.stk
3
dens.stk
3
upper.asc
3

[LayeredSnowProperties]
1      # snow types
1 snow MultipleHorizons { layers = 3; ksat = 1e-4; theta_sat = 0.9; theta_res = 0.01; alpha = 5; Par_n = 2; thickness = 0.1; DryDensity = 200; }
