vec2 deltaDisplacement(vec2 p)
{
    vec2 nrm = (p / resolution.xy * 2.0 - 1.0) * 3.1415;
    float s = deltaFieldParam.z;
    vec2 offset = p - center;
    float radius = length(offset) + sin(nrm.y * deltaFieldParam.x) * s - cos(nrm.x * deltaFieldParam.y) * s;
    float angle = atan(offset.y, offset.x) + (deltaFieldParam.y / resolution.x) * s;
    return offset - radius * vec2(cos(angle), sin(angle));
}
