"""A pile model in plain Python doing the same work as the module's create_profile and create_pile: it copies the
rows into new lists, builds CPT and profile objects, checks the limits and the layers' materials
(bench_pile_models.py)."""


class ModelError(Exception):
    pass


class PyCPT:
    def __init__(self, measurements, ground_level, rule, min_layer_thickness, *, imported):
        if len(measurements) > 5000:
            raise ModelError(f"Maximum number of rows in measurement data is 5000 ({len(measurements)})")
        self._measurements, self._ground_level, self._rule = measurements, ground_level, rule
        self._min_layer_thickness, self._imported = min_layer_thickness, imported


class PyLayer:
    def __init__(self, top_level, material):
        self._top_level, self._material = top_level, material


class PyProfile:
    def __init__(self, cpt, layers, x, y, phreatic_level, **levels):
        if len(layers) > 100:
            raise ModelError(f"Maximum number of layers in profile is 100 ({len(layers)})")
        self._cpt, self._layers, self._x, self._y, self._phreatic_level = cpt, layers, x, y, phreatic_level
        self.__dict__.update({"_" + k: v for k, v in levels.items()})

    @property
    def layers(self):
        return self._layers


class PyPile:
    def __init__(self, x, y, **values):
        self._x, self._y = x, y
        self.__dict__.update({"_" + k: v for k, v in values.items()})


class PyModel:
    def __init__(self, materials):
        self._materials = dict.fromkeys(materials)
        self._profiles, self._piles = {}, {}

    def create_profile(self, name, layers, x, y, measurements, phreatic_level, pile_tip_level,
                       overconsolidation_ratio, top_positive_skin_friction, bottom_negative_skin_friction,
                       expected_ground_level_settlement, *, cpt_rule=None, min_layer_thickness=0.1):
        ground_level = measurements[0][0]
        rows = [list(row) for row in measurements]
        cpt = PyCPT(rows, ground_level, cpt_rule, min_layer_thickness, imported=False)
        profile = PyProfile(cpt, layers, x, y, phreatic_level, pile_tip_level=pile_tip_level,
                            overconsolidation_ratio=overconsolidation_ratio,
                            top_positive_skin_friction=top_positive_skin_friction,
                            bottom_negative_skin_friction=bottom_negative_skin_friction,
                            expected_ground_level_settlement=expected_ground_level_settlement)
        if len(self._profiles) >= 350:
            raise ModelError(f"Maximum number of profiles is 350 (currently: {len(self._profiles)})")
        if name in self._profiles:
            raise ModelError(f"Profile with name '{name}' already exists")
        for i, layer in enumerate(profile.layers, 1):
            if layer._material not in self._materials:
                raise ModelError(f"Material with name '{layer._material}' does not exist (layer {i}).")
        self._profiles[name] = profile

    def create_pile(self, name, x, y, pile_head_level, surcharge, limit_state_str_geo, serviceability_limit_state):
        pile = PyPile(x, y, pile_head_level=pile_head_level, surcharge=surcharge,
                      limit_state_str_geo=limit_state_str_geo, serviceability_limit_state=serviceability_limit_state)
        if name in self._piles:
            raise ModelError(f"Pile with name '{name}' already exists")
        if len(name) > 10:
            raise ModelError("Name of pile can be max. 10 characters long")
        if len(self._piles) >= 200:
            raise ModelError("Maximum number of piles reached (200)")
        self._piles[name] = pile
