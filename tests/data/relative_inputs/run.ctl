# The minimal run with its inputs in a sub-folder named relatively and an
# output folder: the set-up writes the flow times' ".filled" grid (write code
# 8) as out/inputs/flow_times.asc.filled, and out/inputs must exist for it.
$set $inputs = inputs/
$set $outputs = out/

[output_interval]
24     # progress report every 24 hours
0      # interpolation warnings off
0
0      # minutes from a record's time stamp to the end of its step
WriteAsciiGrids = 1
DefaultOutputDirectory = $outputs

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
0      # no meteorological input: the run has one step

[meteo_names]

[model_time]
0      # start hour
1      # start day
1      # start month
2000   # start year
24     # end hour
1      # end day
1      # end month
2000   # end year

[zone_grid]
$inputs//zones.asc

[elevation_model]
$inputs//dem.asc

[standard_grids]
1
$inputs//flow_times.asc flow_times 1 writecode = 8

[variable_grids]
0

[region_transition_distance]
10000

[landuse_table]
0

[soil_table]
0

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
0.0    # threshold temperature between rain and snow
1.0    # rain constant
0.0    # rain slope per wind speed
1.0    # snow constant
0.0    # snow slope per wind speed

[RegionalSuperposition]
0      # flow control parameter
1440   # time interval in minutes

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
