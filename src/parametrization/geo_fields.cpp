// geo_fields.cpp: the map inputs of points, polylines and polygons, single and multiple, and their bases.
#include "classes.h"

namespace zp::classes {

using namespace zk;

namespace {

// _GeoField

const Fn geo_field_init{
    .name = "__init__",
    .params =
        {
            arg("self"),
            arg("ui_name").ann("str"),
            kwonly("name").ann("str").def(None),
            kwonly("default")
                .ann("Union[GeoPoint, GeoPolyline, GeoPolygon, list[GeoPoint], list[GeoPolyline], list[GeoPolygon]]")
                .def(None),
            kwonly("visible").ann("VisibleType").def(true),
            kwonly("description").ann("str").def(None),
        },
    .returns = nullptr,
    .doc = nullptr,
    .body = returns_none,
};

// _GeoMultiField

const Fn geo_multi_field_init{
    .name = "__init__",
    .params =
        {
            arg("self"),
            arg("ui_name").ann("str"),
            kwonly("name").ann("str").def(None),
            kwonly("default").ann("Union[list[GeoPoint], list[GeoPolyline], list[GeoPolygon]]").def(None),
            kwonly("visible").ann("VisibleType").def(true),
            kwonly("description").ann("str").def(None),
        },
    .returns = nullptr,
    .doc = nullptr,
    .body = returns_none,
};

}  // namespace

const ClassDef private_GeoField{
    .name = "_GeoField",
    .bases = {"Field"},
    .doc = nullptr,
    .members =
        {
            method(geo_field_init, {abstract}),
            method(abstract_type, {abstract, as_property}),
        },
};

const ClassDef GeoPointField{
    .name = "GeoPointField",
    .bases = {"_GeoField"},
    .doc = R"doc(Field with which the user selects one geographic point on a map.

The point is selected in a ``MapView`` or ``GeoJSONView`` of the app. The value is a
:class:`~zelvan.geometry.GeoPoint`, or None when nothing is selected.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        location = zln.GeoPointField('Location'))doc",
    .members =
        {
            attr("_type", "geo_point"),
        },
};

const ClassDef GeoPolylineField{
    .name = "GeoPolylineField",
    .bases = {"_GeoField"},
    .doc = R"doc(Field with which the user draws one polyline on a map.

The polyline is drawn in a ``MapView`` or ``GeoJSONView`` of the app. The value is a
:class:`~zelvan.geometry.GeoPolyline`, or None when nothing is drawn.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        route = zln.GeoPolylineField('Route'))doc",
    .members =
        {
            attr("_type", "geo_polyline"),
        },
};

const ClassDef GeoPolygonField{
    .name = "GeoPolygonField",
    .bases = {"_GeoField"},
    .doc = R"doc(Field with which the user draws one polygon on a map.

The polygon is drawn in a ``MapView`` or ``GeoJSONView`` of the app. The value is a
:class:`~zelvan.geometry.GeoPolygon`, or None when nothing is drawn.

Example::

    import zelvan as zln

    class Parametrization(zln.Parametrization):
        site = zln.GeoPolygonField('Site'))doc",
    .members =
        {
            attr("_type", "geo_polygon"),
        },
};

const ClassDef private_GeoMultiField{
    .name = "_GeoMultiField",
    .bases = {"_GeoField"},
    .doc = nullptr,
    .members =
        {
            method(geo_multi_field_init, {abstract}),
            method(abstract_type, {abstract, as_property}),
        },
};

const ClassDef private_GeoMultiPointField{
    .name = "_GeoMultiPointField",
    .bases = {"_GeoMultiField"},
    .doc = R"doc(Field with which the user selects several geographic points on a map.

The points are selected in a ``MapView`` or ``GeoJSONView`` of the app. The value is a list of
:class:`~zelvan.geometry.GeoPoint` objects, an empty list when nothing is selected.)doc",
    .members =
        {
            attr("_type", "geo_multi_point"),
        },
};

const ClassDef private_GeoMultiPolylineField{
    .name = "_GeoMultiPolylineField",
    .bases = {"_GeoMultiField"},
    .doc = R"doc(Field with which the user draws several polylines on a map.

The polylines are drawn in a ``MapView`` or ``GeoJSONView`` of the app. The value is a list of
:class:`~zelvan.geometry.GeoPolyline` objects, an empty list when nothing is drawn.)doc",
    .members =
        {
            attr("_type", "geo_multi_polyline"),
        },
};

const ClassDef private_GeoMultiPolygonField{
    .name = "_GeoMultiPolygonField",
    .bases = {"_GeoMultiField"},
    .doc = R"doc(Field with which the user draws several polygons on a map.

The polygons are drawn in a ``MapView`` or ``GeoJSONView`` of the app. The value is a list of
:class:`~zelvan.geometry.GeoPolygon` objects, an empty list when nothing is drawn.)doc",
    .members =
        {
            attr("_type", "geo_multi_polygon"),
        },
};

}  // namespace zp::classes
