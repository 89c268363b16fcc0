"""Geographic shapes of the zelvan package: points, polylines and polygons in WGS 84."""

import numbers


def _coordinate(label, value, limit):
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"GeoPoint {label} must be a number, not {type(value).__name__}.")
    if not -limit <= value <= limit:
        raise ValueError(f"GeoPoint {label} must be between {-limit} and {limit}, got {value}.")
    return value


class GeoPoint:
    """A point given by latitude and longitude in degrees.

    `GeoPoint(lat, lon)`: `lat` from -90 to 90 and `lon` from -180 to 180, both
    kept as given (an int stays an int). A value outside its range raises
    ValueError, a value that is not a number TypeError.
    """

    __slots__ = ("_lat", "_lon")

    def __init__(self, lat, lon):
        self._lat = _coordinate("latitude", lat, 90)
        self._lon = _coordinate("longitude", lon, 180)

    @property
    def lat(self):
        return self._lat

    @property
    def lon(self):
        return self._lon

    def __eq__(self, other):
        if not isinstance(other, GeoPoint):
            return NotImplemented
        return (self._lat, self._lon) == (other._lat, other._lon)

    def __hash__(self):
        return hash((GeoPoint, self._lat, self._lon))

    def __repr__(self):
        return f"GeoPoint({self._lat!r}, {self._lon!r})"


class _GeoShape:
    _minimum_points = 2

    def __init__(self, *points):
        for point in points:
            if not isinstance(point, GeoPoint):
                raise TypeError(f"{type(self).__name__} takes GeoPoint objects, not {type(point).__name__}.")
        if len(points) < self._minimum_points:
            raise ValueError(
                f"{type(self).__name__} needs at least {self._minimum_points} points, got {len(points)}."
            )
        self._points = list(points)

    @property
    def points(self):
        """The points, as a new list."""
        return list(self._points)

    def __eq__(self, other):
        if type(other) is not type(self):
            return NotImplemented
        return self._points == other._points

    __hash__ = None

    def __repr__(self):
        return f"{type(self).__name__}({', '.join(map(repr, self._points))})"


class GeoPolyline(_GeoShape):
    """A line through two or more points, in order: `GeoPolyline(point1, point2, ...)`.

    The points are kept in `_points`. Fewer than two points raise ValueError; an
    argument that is not a `GeoPoint` raises TypeError.
    """


class GeoPolygon(_GeoShape):
    """An area bounded by the points given, in order: `GeoPolygon(point1, point2, ...)`.

    The ring closes by itself: the first point is not repeated at the end of
    `_points`. Fewer than two points raise ValueError; an argument that is not a
    `GeoPoint` raises TypeError.
    """
