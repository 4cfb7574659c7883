vec2 deltaDisplacement(vec2 p)
{
    vec2 c = max(center, vec2(1.0));
    return ((c - p) / c) * deltaFieldParam.z + (deltaFieldParam.xy - 1.0);
}
