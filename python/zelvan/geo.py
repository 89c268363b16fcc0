"""Geographic and geotechnical data of the zelvan package.

`GEFData`: the content of a GEF file of a cone penetration test (CPT), read by
attribute. The measurement columns are lists with one value per measurement
row; a value that the file leaves out is None.
"""


class GEFData:
    """The data of one CPT, as read from a GEF file.

    Made from a mapping of attribute names to values (`GEFData(data)`); the
    attributes that a file does not hold are absent, so readers that take an
    attribute as optional can fall back on their own default. Attributes that a
    GEF file gives:

    - `name` (str): the name of the test;
    - `elevation` (list): the level of each measurement, in mm relative to the reference;
    - `qc` (list): the cone resistance of each measurement, in MPa;
    - `fs` (list): the sleeve friction of each measurement, in MPa;
    - `Rf` (list): the friction ratio of each measurement (a fraction);
    - `ground_level_wrt_reference` (number or None): the ground level, in mm;
    - `project_name`, `project_id`, `client` (str): header texts;
    - `x_y_coordinates` (sequence of two numbers): the position of the test;
    - `excavation_depth` (number): excavation depth in m;
    - `gef_version_number` (str): version of the GEF format;
    - `gef_file_date` (str): the file date, as "YYYY-MM-DD".
    """

    def __init__(self, data):
        for key, value in dict(data).items():
            if not isinstance(key, str) or not key.isidentifier():
                raise ValueError(f"GEF attribute names must be identifiers, not {key!r}.")
            setattr(self, key, value)

    def __repr__(self):
        return f"GEFData(name={getattr(self, 'name', None)!r})"
