#!/usr/bin/env bash
# Rebuilds the terrain inputs of the Luxembourg example from their sources.
# The results are committed; running the example needs none of the tools here.
#
# Source: Debian's r-cran-terra package ships the 30-arc-second elevation
# model of Luxembourg (ex/elev.tif, 95 x 90 cells, 141-547 m; the 1 km means of
# dem.asc reach 141.1-543.4 m) and its twelve cantons (ex/lux.shp). Only those
# two files are used.
#
# Needs (Debian 12): gdal-bin, python3-gdal, python3-numpy and grass-core
#   apt-get install gdal-bin python3-gdal python3-numpy grass-core
#
# Steps:
#  1. apt-get download r-cran-terra; dpkg -x; take ex/elev.tif and ex/lux.*
#  2. gdalwarp to the Luxembourg grid LUREF (EPSG:2169), square cells of
#     CELL metres (default 1000), cells aligned to multiples of CELL, each the
#     mean of the source cells it covers  -> dem.asc
#  3. GRASS r.watershed (single flow direction, stream threshold THRESHOLD
#     cells) on the metric grid with the main rivers of rivers.txt burnt in
#     (30 m lower): drainage directions, streams, stream basins
#  4. gdal_rasterize the cantons (attribute ID_2) onto the same grid
#  5. derive_hydrology.py: subbasins, river links, flow times, regions and
#     land use (rules in its header)  -> zones.asc, river_links.asc,
#     flow_times.asc, regions.asc, landuse.asc, subbasins.txt; the streams
#     of river_links.asc as river cells -> river_depth.asc, river_width.asc
#  6. geology.py: the Oesling's slate north of the geological boundary of
#     geology.txt (the southern edge of the Devonian on the geological map,
#     traced through places on it), valleys included, and the soil types that
#     follow it: 2, the shallow stony silt loam over slate; 1, the deep loam of
#     the Gutland  -> soil_types.asc
#  7. station coordinates (gdaltransform) and elevations (the source elevation
#     model at the station's point)  -> stations.txt
#  8. fill_pits.py: the pits of dem.asc filled by a priority flood from the
#     river cells and the border (each filled cell 0.5 m above the one that
#     drains it), the border cells through which the water leaves the country
#     made river cells, and the brooks: every land cell that collects the
#     water of 4 km2 (3 m wide) and every other cell of the slate, whose
#     dense valleys are taken to hold a brook in every square kilometre
#     (1.5 m wide, its bed as deep as the valley is cut into the cell: a
#     quarter of the drop to the lowest neighbour, 1 to 11.6 m)
#     -> dem.asc, river_depth.asc, river_width.asc;
#     topographic_index.py: the TOPMODEL index ln(a/tan b) of every cell from
#     dem.asc (steepest-descent flow, a the upslope area per metre of contour,
#     tan b the steepest drop, at least 0.001)  -> topographic_index.asc
#  9. make_groundwater.py: the groundwater model's conductivity, thickness,
#     storage and leakage by the geology (Oesling slate by the boundary of
#     step 6; in the Gutland the Luxembourg Sandstone on the plateaus from
#     300 m up, the marls below; valley gravel; the values and their
#     reasoning in its header), the river bed's leakage (the slate's brooks
#     by the length of brook in a square kilometre) and the fixed heads at
#     the outlet  -> gw_k.asc,
#     gw_thickness.asc, gw_storage.asc, gw_leakage.asc, river_bed.asc,
#     gw_fixed_head.asc
# 10. make_arable.py: the arable land of the silting-up run, code 3 on a third
#     of the cells (912 of 2737), grassland where the terrain drains, since
#     a field is not ploughed in a pond and the silting-up runoff counts the
#     water standing on a cell in every hour: no river cell, a steepest drop
#     of at least 1 % to a neighbour in the catchment, the water of at most
#     one other cell flowing through it; the plateaus and divides (no inflow)
#     first, the Gutland before the Oesling, the steeper first. 849 cells
#     without inflow, 633 on the Gutland loam  -> landuse_arable.asc
#     The silting-up parameters of run.ctl have these sources and rules:
#     - tillage days (arable land use 3): seedbed of a spring cereal on
#       20 March (day 79), stubble ploughed on 15 November (day 319), the
#       usual dates of spring barley in Luxembourg; both fall in the winter
#       half-year of the run. Over the winter the ploughed soil has 5 %
#       vegetation cover and 5 % residues; stubble after harvest 40 %.
#     - grain sizes (GrainSizeDist, sand silt clay stones 2-6.3, 6.3-20,
#       20-63, 63-200 mm) of the top horizon: the Gutland loam at the
#       centre of the USDA loam class (40 % sand, 40 % silt, 20 % clay); the
#       Oesling silt loam at the centre of its class (20/65/15) for the fine
#       earth, 80 % of the soil, with 20 % slate fragments, half 2-6.3 mm,
#       half 6.3-20 mm. Sand is above 0 in both (the final rate Y divides by
#       a power of it).
#     - minimum rain pause 0.25 days: the 6 hours that separate two rain
#       events in the erosivity rule of Wischmeier and Smith (1978).
#     - the statements X, Y, W, Z, V: the model's example set (initial rate
#       65 mm/h; final rate 12.2 Dg^0.52 (100 sand)^-0.64 mm/h; 20 J/m2 per mm
#       of rain above 0.05 mm/h; disposition 0.01 m2/J).
#     The surface routing's roughness of every land use in run.ctl
#     (SR_K_ST, the Strickler coefficient 1/n, fixed at every flow depth:
#     SR_cultivation = other) takes Manning's n of shallow overland flow from
#     USDA Soil Conservation Service (1986), Urban hydrology for small
#     watersheds, Technical Release 55, table 3-1, and Engman (1986),
#     Roughness coefficients for routing surface runoff, J. Irrig. Drain.
#     Eng. 112(1): woods with light to dense underbrush 0.4 to 0.8, taken
#     0.6 (K 1.7); dense grasses 0.24, Bermuda grass 0.41, taken 0.3 (K 3.3);
#     cultivated soil 0.06 (residue cover up to 20 %) to 0.17 (above),
#     taken 0.1 (K 10).
# Then make_meteo.py writes the station files from stations.txt.
#
# Usage: bash prepare.sh            (1 km cells)
#        CELL=500 bash prepare.sh   (500 m cells)
# THRESHOLD defaults to 40 km2 in cells.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
CELL=${CELL:-1000}
THRESHOLD=${THRESHOLD:-$((40000000 / (CELL * CELL)))}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# 1. The source data.
apt-get download r-cran-terra 2>&1 >/dev/null | { grep -v 'unsandboxed' >&2 || true; }
dpkg -x r-cran-terra_*.deb pkg
ex=$(dirname "$(find pkg -path '*/terra/ex/elev.tif')")
cp "$ex/elev.tif" "$ex"/lux.* .

# 2. The elevation model on the metric grid.
gdalwarp -q -t_srs EPSG:2169 -tr "$CELL" "$CELL" -tap -r average -ot Float32 \
  -srcnodata -32768 -dstnodata -9999 elev.tif dem.tif

# 3. Drainage directions, streams and their basins, with the main rivers burnt in.
/usr/bin/python3 -c '
import json, sys
lines = {}
for row in open(sys.argv[1]):
    if row.strip() and not row.startswith("#"):
        river, _, lon, lat = row.split()
        lines.setdefault(river, []).append([float(lon), float(lat)])
print(json.dumps({"type": "FeatureCollection", "features": [
    {"type": "Feature", "properties": {"river": r}, "geometry": {"type": "LineString", "coordinates": c}}
    for r, c in lines.items()]}))' "$here/rivers.txt" > rivers.geojson
ogr2ogr -t_srs EPSG:2169 rivers2169.geojson rivers.geojson
gdal_translate -q -ot Float32 -scale 0 1 0 0 -a_nodata none dem.tif rivers.tif
gdal_rasterize -q -burn 30 rivers2169.geojson rivers.tif
cat > watershed.sh <<EOF
set -e
r.in.gdal -o --quiet input=dem.tif output=dem
r.in.gdal -o --quiet input=rivers.tif output=rivers
g.region raster=dem
r.mapcalc --quiet expression="burnt = dem - rivers"
r.watershed -s --quiet elevation=burnt threshold=$THRESHOLD accumulation=acc drainage=dir basin=basin stream=stream
for m in acc dir basin stream; do
  r.out.gdal -c --quiet input=\$m output=\$m.tif format=GTiff type=Float64 nodata=-9999
done
EOF
grass --tmp-location dem.tif --exec bash watershed.sh >grass.log 2>&1 || { cat grass.log >&2; exit 1; }

# 4. The cantons on the same grid.
read -r xmin ymax xmax ymin < <(/usr/bin/python3 -c "
from osgeo import gdal
ds = gdal.Open('dem.tif'); x, dx, _, y, _, dy = ds.GetGeoTransform()
print(x, y, x + dx * ds.RasterXSize, y + dy * ds.RasterYSize)")
ogr2ogr -t_srs EPSG:2169 lux2169.shp lux.shp
gdal_rasterize -q -a ID_2 -init 0 -ot Int32 -te "$xmin" "$ymin" "$xmax" "$ymax" \
  -tr "$CELL" "$CELL" lux2169.shp cantons.tif

# 5. Subbasins, river links, flow times, regions, land use.
/usr/bin/python3 "$here/derive_hydrology.py"

# ASCII grids for the model.
gdal_translate -q -of AAIGrid -co DECIMAL_PRECISION=1 dem.tif "$here/dem.asc"
for g in zones river_links flow_times regions landuse; do
  gdal_translate -q -of AAIGrid "$g.tif" "$here/$g.asc"
done
cp subbasins.txt "$here/"
# The river cells of surface routing: the streams of river_links (1 m deep, 20 m wide).
for g in river_depth:1 river_width:20; do
  gdal_calc.py --quiet -A "$here/river_links.asc" --outfile="${g%%:*}.tif" --NoDataValue=-9999 \
    --calc="where(A > 0, ${g##*:}, -9999)"
  gdal_translate -q -of AAIGrid "${g%%:*}.tif" "$here/${g%%:*}.asc"
done
rm -f "$here"/*.asc.aux.xml

# 6. The Oesling by the geological boundary, and the soil types that follow it.
#    Their parameters are in [soil_table] of run.ctl, where each comes from:
#    - water retention (theta_sat, theta_res, alpha, n) of every horizon: the
#      class means of its USDA texture (Carsel and Parrish 1988, Water
#      Resources Research 24, 755-769), theta scaled by the fine-earth share
#      (1 - stone volume) in the stony Oesling horizons;
#    - Ksat: the class mean in the Gutland (loam 2.89e-6, clay loam 7.22e-7,
#      silty clay loam 1.94e-7 m/s); in the Oesling the stony periglacial
#      slope deposit (A and Bw) 1e-5 m/s, the sandy loam mean (1.23e-5)
#      rounded, since stones and root channels make it conduct like a coarser
#      soil, and the weathered slate 3e-7 m/s, between slate and shale
#      (1e-13..1e-9 m/s) and fractured rock (up to 1e-4 m/s; Freeze and
#      Cherry 1979, Groundwater, table 2.2): the loose, stony slope deposit
#      that frost and solifluction spread over the slate carries the water
#      sideways over the much tighter rock below it, as fast subsurface flow.
/usr/bin/python3 "$here/geology.py" "$here"

# 7. The stations: real places, coordinates on the model grid, elevation of
#    the source elevation model at the place.
{
  echo "# Meteorological stations of the example: name, latitude, longitude (WGS 84),"
  echo "# x and y (LUREF, EPSG:2169, m), elevation (m, 30-arc-second elevation model)"
  echo -e "name\tlat\tlon\tx\ty\televation"
  while read -r name lat lon; do
    read -r x y < <(echo "$lon $lat" | gdaltransform -s_srs EPSG:4326 -t_srs EPSG:2169 -output_xy)
    z=$(gdallocationinfo -valonly -wgs84 elev.tif "$lon" "$lat")
    printf '%s\t%s\t%s\t%.0f\t%.0f\t%s\n' "$name" "$lat" "$lon" "$x" "$y" "$z"
  done <<'EOF'
Luxembourg-Findel 49.6266 6.2115
Clervaux 50.0547 6.0313
Troisvierges 50.1211 6.0003
Wiltz 49.9659 5.9324
Diekirch 49.8672 6.1596
Vianden 49.9347 6.2089
Echternach 49.8114 6.4175
Grevenmacher 49.6808 6.4406
Remich 49.5447 6.3669
Esch-sur-Alzette 49.4958 5.9806
Redange 49.7642 5.8889
Mersch 49.7489 6.1061
EOF
} > "$here/stations.txt"

# 8. Pits filled for the surface routing, then the topographic index of the
#    TOPMODEL run.
/usr/bin/python3 "$here/fill_pits.py" "$here"
/usr/bin/python3 "$here/topographic_index.py" "$here/dem.asc" "$here/topographic_index.asc"
# 9. The groundwater model by the geology.
/usr/bin/python3 "$here/make_groundwater.py" "$here"

# 10. The arable land of the silting-up run.
/usr/bin/python3 "$here/make_arable.py" "$here"
cp "$here/landuse.prj" "$here/landuse_arable.prj"
echo "terrain inputs written to $here"
