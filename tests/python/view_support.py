"""Plain-value views of objects for the tests' comparisons."""


def lin(e):
    """The linear terms of an expression as (name, coefficient), in its order."""
    return [(v.name, c) for v, c in e.linear_items()]


def keys(coll):
    """The keys of a constraint collection, in its order."""
    return [k for k, _ in coll.items()]


def rows(solution):
    """The samples of a solution as lists."""
    return [list(view) for view in solution.samples]


def objective_terms(model):
    """The objective as (offset, linear by name, quadratic by name pair)."""
    e = model.objective
    linear = {v.name: c for v, c in e.linear_items()}
    quadratic = {tuple(sorted((u.name, v.name))): c for u, v, c in e.quadratic_items()}
    return e.get_offset(), linear, quadratic
