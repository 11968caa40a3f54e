# TOPMODEL recession on 3 x 3 cells of one subbasin: no weather, a water
# input grid of zeros, no drainage (Kkorr 0), no capillary exchange (Rrueck 0),
# no flow-time grid, infiltration off. The mean deficit then grows by the
# base flow alone (Beven and Kirkby's exponential store).
$set $inputs = ./

[output_interval]
24     # progress report every 24 hours
0      # interpolation warnings off
0
0      # minutes from a record's time stamp to the end of its step
WriteAsciiGrids = 1

[output_list]
1      # number of subbasins reported one by one
1

[coordinates]
51.0   # geographic latitude
13.7   # geographic longitude
15.0   # reference meridian
-1.0   # time shift of data time to local time

[meteo_data_count]
0      # no weather: the application runs one step

[meteo_names]

[model_time]
0      # start hour
1      # start day
1      # start month
2000   # start year
5      # end hour
1      # end day
1      # end month
2000   # end year

[zone_grid]
$inputs//zones.asc

[elevation_model]
$inputs//dem.asc

[standard_grids]
5
$inputs//zones.asc zonegrid_soilmodel 0
$inputs//landuse.asc landuse 0
$inputs//soil_types.asc soil_types 0
$inputs//topographic_index.asc topographic_faktor 0
$inputs//precipitation.asc precipitation 0

[variable_grids]
3
albedo.asc albedo 0 0.2
0      # not written
0      # made from the default value; the land-use table gives its values
$inputs//soil_storage.asc soil_storage 0 1.0
0      # not written
0      # made from the default value, the file is not read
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
0      # switch
0.0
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

[soil_model]
1      # flow control parameter for the soil model
60     # time interval for the soil model in minutes
1      # Methode fuer: without delayed base flow
sd.asc
0      # not written
suz.asc
0
sif.asc
0
sbia.asc
0
nfkia.asc
0
ssp.asc
0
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
1     codes
0.02  m (m)
1e-5  Tkorr
0     Kkorr
2     k_ELS_QD (h)
10    SHmax (mm)
5     k_ELS_QI (h)
100   k_ELS_QBB (h)
0.01  alpha (mm/h)
0     QBBini
0     SUZini (mm)
0.5   SDini (share of nFK)
5     Pgrenz (mm/h)
0     Rrueck
0.3   QDsnow
0      # read control parameter for storage grids
storage.txt

[infiltration_model]
0      # infiltration off
60     # Intervall in minutes
infex.asc
0
infex.stat 2001
satt.asc
0
0.2    # macropore fraction

[routing_model]
0      # flow control parameter
60     # time interval in minutes

[special_output]
0
1440

[data_assimilation]
0
1440
