"""groundcam.Site over numpy arrays against PROJ's cs2cs, and the GeoJSON
helpers: what they write is valid geometry to shapely, what they read comes
back in the site frame, and bad GeoJSON is refused in one line."""

import json
import math
import shutil
import subprocess

import numpy as np
import pytest

import groundcam
from conftest import SOURCE_DIR

SITES = [
    ("local Paris", lambda: groundcam.Site.local(48.8584, 2.2945)),
    ("local Wellington", lambda: groundcam.Site.local(-41.2865, 174.7762)),
    ("UTM 32N", lambda: groundcam.Site.grid("EPSG:32632", 691000, 5335000)),
    ("Lambert-93", lambda: groundcam.Site.grid("EPSG:2154", 648000, 6862000)),
]

# Site frame points from a millimetre to 15 km off the origin, as a 2 x 3 array.
X = np.array([[0.0, 0.001, 1234.5], [-5000.0, 15000.0, -250.0]])
Y = np.array([[0.0, -0.002, -987.25], [3000.0, 12000.0, -15000.0]])


def cs2cs(source, target, rows):
    """cs2cs from `source` (a PROJ string or an authority code) to an
    authority code, 12 decimals, each row a line."""
    if shutil.which("cs2cs") is None:
        pytest.skip("cs2cs (Debian: proj-bin) is not installed")
    args = ["cs2cs", "-f", "%.12f"]
    args += (source.split() + ["+to"]) if source.startswith("+") else [source]
    args.append(target)
    text = "".join(" ".join(repr(float(v)) for v in row) + "\n" for row in rows)
    out = subprocess.run(args, input=text, capture_output=True, text=True, check=True).stdout
    return np.array([[float(w) for w in line.split()[:2]] for line in out.splitlines()])


@pytest.mark.parametrize("name,make", SITES, ids=[s[0] for s in SITES])
def test_conversions_as_cs2cs(name, make):
    site = make()
    e0, n0 = site.crs_origin
    rows = np.column_stack([X.ravel() + e0, Y.ravel() + n0])
    truth = cs2cs(site.crs, "EPSG:4326", rows)  # latitude first
    lat, lon = site.to_wgs84(X, Y)
    assert lat.shape == X.shape and lat.dtype == np.float64
    np.testing.assert_allclose(lat.ravel(), truth[:, 0], rtol=0, atol=1e-9)
    np.testing.assert_allclose(lon.ravel(), truth[:, 1], rtol=0, atol=1e-9)
    back_x, back_y = site.from_wgs84(lat, lon)
    np.testing.assert_allclose(back_x, X, rtol=0, atol=1e-6)
    np.testing.assert_allclose(back_y, Y, rtol=0, atol=1e-6)
    merc = cs2cs(site.crs, "EPSG:3857", rows)
    E, N = site.to_crs("EPSG:3857", X, Y)
    np.testing.assert_allclose(E.ravel(), merc[:, 0], rtol=0, atol=1e-6)
    np.testing.assert_allclose(N.ravel(), merc[:, 1], rtol=0, atol=1e-6)
    bx, by = site.from_crs("EPSG:3857", E, N)
    np.testing.assert_allclose(bx, X, rtol=0, atol=1e-6)
    np.testing.assert_allclose(by, Y, rtol=0, atol=1e-6)


def test_shapes_scalars_threads_and_no_answer():
    site = groundcam.Site.local(48.8584, 2.2945)
    lat, lon = site.to_wgs84(100, 200)
    assert isinstance(lat, float) and isinstance(lon, float)
    assert abs(lat - 48.860198439706) < 1e-9 and abs(lon - 2.295862836657) < 1e-9
    lat, lon = site.to_wgs84(np.arange(3.0)[:, None], np.zeros(4))  # broadcast
    assert lat.shape == (3, 4)
    many = np.linspace(-20000, 20000, 200001)
    one = site.to_wgs84(many, many, threads=1)
    four = site.to_wgs84(many, many, threads=4)
    assert np.array_equal(one[0], four[0]) and np.array_equal(one[1], four[1])
    x, y = site.from_wgs84([91, 48.86, np.nan], [2.3, 181, 2.3])
    assert np.isnan(x).all() and np.isnan(y).all()
    with pytest.raises(ValueError, match="'nonsense'"):
        site.to_crs("nonsense", 0, 0)


def test_refusals_and_description():
    with pytest.raises(ValueError, match="geographic CRS"):
        groundcam.Site.grid("EPSG:4326", 0, 0)
    with pytest.raises(ValueError, match="latitude 95"):
        groundcam.Site.local(95, 0)
    site = groundcam.Site.grid("EPSG:2229", 6500000, 1850000)
    assert site.unit == "US survey foot" and not site.is_local
    assert site.to_text() == "site_crs = EPSG:2229\nsite_crs_origin = 6500000, 1850000\n"
    assert site == groundcam.Site.grid("EPSG:2229", 6500000, 1850000)
    assert "PROJCS[" in site.wkt(esri=True) and "\n" not in site.wkt()
    assert site.geotransform((0, 10, -5, 5), 0.5) == (6500000, 0.5, 0, 1850005, 0, -0.5)


def features_on(site):
    return [
        {"type": "Point", "coordinates": (3, -4), "properties": {"name": "camera", "height": 8}},
        {"type": "LineString", "coordinates": [(0, 0), (12.5, 3)], "properties": {"name": "residual"}},
        # Clockwise in the site frame: written counterclockwise.
        {"type": "Polygon", "coordinates": [(10, 0), (34, 0), (34, -48), (10, -48)],
         "properties": {"name": "loading bay", "colour": "#ff0000", "seen": True, "note": None}},
        {"type": "Polygon",
         "coordinates": np.column_stack([20 * np.cos(np.linspace(0, 6, 60)), 20 * np.sin(np.linspace(0, 6, 60))])},
    ]


def test_written_geojson_is_valid_geometry_to_shapely():
    shapely_geometry = pytest.importorskip("shapely.geometry")
    site = groundcam.Site.local(-33.8568, 151.2153)
    fc = groundcam.write_geojson(features_on(site), site)
    assert fc["type"] == "FeatureCollection"
    json.loads(json.dumps(fc))  # plain JSON values only
    kinds = []
    for feature in fc["features"]:
        shape = shapely_geometry.shape(feature["geometry"])
        assert shape.is_valid, feature
        kinds.append(shape.geom_type)
        if shape.geom_type == "Polygon":
            assert shape.exterior.is_ccw
    assert kinds == ["Point", "LineString", "Polygon", "Polygon"]
    lon, lat = fc["features"][0]["geometry"]["coordinates"]
    want_lat, want_lon = site.to_wgs84(3, -4)
    assert abs(lat - want_lat) < 1e-9 and abs(lon - want_lon) < 1e-9
    assert fc["features"][2]["properties"] == {"name": "loading bay", "colour": "#ff0000", "seen": True, "note": None}


def test_zones_round_trip_from_dict_and_text():
    site = groundcam.Site.grid("EPSG:32632", 691000, 5335000)
    fc = groundcam.write_geojson(features_on(site)[2:], site)
    for given in (fc, json.dumps(fc)):
        zones = groundcam.read_geojson_zones(given, site)
        assert [z["name"] for z in zones] == ["loading bay", "zone 2"]
        assert zones[0]["colour"] == "#ff0000" and zones[1]["colour"] == ""
        v = zones[0]["vertices"]
        assert v.shape == (4, 2) and v.dtype == np.float64
        # Counterclockwise now: the ring reversed.
        np.testing.assert_allclose(v, [(10, -48), (34, -48), (34, 0), (10, 0)], rtol=0, atol=1e-4)


@pytest.mark.parametrize("text,says", [
    ("name: bay", "not JSON"),
    ('{"type":"Feature","properties":{},"geometry":{"type":"LineString","coordinates":[[0,0],[1,1]]}}',
     "geometry type 'LineString' is not a zone"),
    ('{"type":"Polygon","coordinates":[[[0,0],[0,100],[1,1],[0,0]]]}', "out of range"),
    ('{"type":"Polygon","coordinates":[[[0,0],[1e-4,0],[0,1e-4],[0,0]],[[0,0],[1e-5,0],[0,1e-5],[0,0]]]}',
     "1 hole"),
])
def test_bad_geojson_refused_in_one_line(text, says):
    with pytest.raises(ValueError) as e:
        groundcam.read_geojson_zones(text, groundcam.Site.local(0, 0), source="zones.geojson")
    message = str(e.value)
    assert says in message and message.startswith("zones.geojson: ") and "\n" not in message


def test_bad_features_refused():
    site = groundcam.Site.local(0, 0)
    with pytest.raises(TypeError, match="property 'tags'"):
        groundcam.write_geojson([{"type": "Point", "coordinates": (0, 0), "properties": {"tags": [1]}}], site)
    with pytest.raises(ValueError, match="'Circle' is not Point, LineString or Polygon"):
        groundcam.write_geojson([{"type": "Circle", "coordinates": (0, 0)}], site)
    with pytest.raises(ValueError, match="feature 1: a polygon has 3 or more vertices"):
        groundcam.write_geojson([{"type": "Polygon", "coordinates": [(0, 0), (1, 1)]}], site)
    with pytest.raises(TypeError, match="dict"):
        groundcam.read_geojson_zones(42, site)


def test_fits_from_world_coordinates_place_the_camera():
    """A synthetic camera over a real spot, its control points given in
    latitude/longitude and in UTM (converted by cs2cs): the camera's
    latitude/longitude within 1e-7 degrees of the truth."""
    truth = groundcam.Camera.from_file(str(SOURCE_DIR / "data" / "sample-site.cfg"))  # over 47.3769, 8.5417
    site = groundcam.Site.local(47.3769, 8.5417)
    x = np.array([100.0, 600, 1100, 200, 700, 1200, 300, 900, 640])
    y = np.array([50.0, 60, 40, 250, 260, 240, 420, 400, 150])
    X, Y = truth.ground_points(x, y)
    lat, lon = site.to_wgs84(X, Y)
    r = groundcam.fit_pose_wgs84(truth.intrinsics, np.column_stack([x, y, lat, lon]))
    assert r.camera == pytest.approx((47.3769, 8.5417), abs=1e-7)
    assert r.fit.camera.pose.height == pytest.approx(6, abs=1e-6)
    assert r.site.origin == pytest.approx((lat.mean(), lon.mean()), abs=1e-12)
    given = groundcam.fit_pose_wgs84(truth.intrinsics, np.column_stack([x, y, lat, lon]),
                                     site=site)
    assert given.site == site
    assert (given.fit.camera.pose.x0, given.fit.camera.pose.y0) == pytest.approx((0, 0), abs=1e-6)

    en = cs2cs("EPSG:4326", "EPSG:32632", np.column_stack([lat, lon]))
    g = groundcam.fit_pose_grid(truth.intrinsics, np.column_stack([x, y, en]), "EPSG:32632")
    assert g.camera == pytest.approx((47.3769, 8.5417), abs=1e-7)
    assert not g.site.is_local
    assert "GeoFitResult" in repr(g)

    with pytest.raises(ValueError, match="latitude 95"):
        groundcam.fit_pose_wgs84(truth.intrinsics, [[1, 2, 95, 8]] * 4)
    with pytest.raises(ValueError, match=r"\(N, 4\)"):
        groundcam.fit_pose_grid(truth.intrinsics, [[1, 2, 3]], "EPSG:32632")
