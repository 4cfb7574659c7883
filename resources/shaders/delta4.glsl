vec2 deltaDisplacement(vec2 p)
{
    vec2 nrm = (p / resolution.xy * 2.0 - 1.0) * 3.1415;
    vec2 c = max(center, vec2(1.0));
    float s = deltaFieldParam.z;
    float w = nrm.y * deltaFieldParam.x + nrm.x * deltaFieldParam.y;
    return ((c - p) / c) * s + (deltaFieldParam.xy - 1.0) + vec2(cos(w), sin(w)) * s;
}
